#include "kestrine/harmonics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kestrine/potential.h"
#include "kestrine/testing/allocation_sweep.h"
#include "kestrine/testing/bit_compare.h"
#include "kestrine/testing/fields.h"

namespace kestrine {
namespace {

constexpr char kInvalidModel[] = "Invalid spherical-harmonic coefficients or degree/order";
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One placed value: matrix 'C' or 'S', row, column, value.
struct Poke {
  char matrix;
  int row, col;
  double value;
};

struct ModelCase {
  const char* name;
  int c_rows, c_cols, s_rows, s_cols;
  std::int32_t degree, order;
  std::vector<Poke> pokes;
  bool accepted;
};

std::ostream& operator<<(std::ostream& os, const ModelCase& c) { return os << c.name; }

// Filled with ordinary finite values so that only the pokes can make a model invalid.
Eigen::MatrixXd filled(int rows, int cols, double offset) {
  Eigen::MatrixXd A(rows, cols);
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i) A(i, j) = offset + 0.01 * i - 0.003 * j;
  return A;
}

double negative(double v) { return -v; }

const std::vector<ModelCase>& model_cases() {
  const double max = std::numeric_limits<double>::max();
  const double tiny = std::numeric_limits<double>::denorm_min();
  const double snan = std::numeric_limits<double>::signaling_NaN();
  static const std::vector<ModelCase> cases = {
      {"SmallestModel", 3, 3, 3, 3, 2, 0, {}, true},
      {"OrderEqualsDegree", 3, 3, 3, 3, 2, 2, {}, true},
      {"LargerMatricesThanNeeded", 10, 10, 10, 10, 4, 3, {}, true},
      {"DegreeTwoNeedsThreeRows", 2, 2, 2, 2, 2, 0, {}, false},
      {"RowsEqualDegree", 4, 4, 4, 4, 4, 1, {}, false},
      {"OrderAboveDegree", 4, 4, 4, 4, 3, 4, {}, false},
      {"NegativeOrder", 4, 4, 4, 4, 3, -1, {}, false},
      {"MostNegativeOrder", 4, 4, 4, 4, 3, std::numeric_limits<std::int32_t>::min(), {}, false},
      {"DegreeOne", 3, 3, 3, 3, 1, 0, {}, false},
      {"DegreeZero", 3, 3, 3, 3, 0, 0, {}, false},
      {"NegativeDegree", 3, 3, 3, 3, -2, -3, {}, false},
      {"HugeDegree", 3, 3, 3, 3, std::numeric_limits<std::int32_t>::max(), 2, {}, false},
      {"CNotSquare", 4, 5, 4, 5, 3, 3, {}, false},
      {"SHasFewerColumns", 5, 5, 5, 4, 4, 4, {}, false},
      {"SHasMoreColumns", 5, 5, 5, 6, 4, 4, {}, false},
      {"SHasFewerRows", 5, 5, 4, 5, 3, 3, {}, false},
      {"SHasMoreRows", 5, 5, 6, 5, 4, 4, {}, false},
      {"EmptyMatrices", 0, 0, 0, 0, 2, 0, {}, false},
      {"NaNInCDegreeZero", 4, 4, 4, 4, 3, 3, {{'C', 0, 0, kNaN}}, false},
      {"NaNInCDegreeOne", 4, 4, 4, 4, 3, 3, {{'C', 1, 1, kNaN}}, false},
      {"NaNInCAboveDiagonal", 4, 4, 4, 4, 3, 3, {{'C', 0, 3, kNaN}}, false},
      {"NaNInCUsedPart", 4, 4, 4, 4, 3, 3, {{'C', 2, 1, kNaN}}, false},
      {"NegativeNaNInC", 4, 4, 4, 4, 3, 3, {{'C', 3, 3, negative(kNaN)}}, false},
      {"SignalingNaNInS", 4, 4, 4, 4, 3, 3, {{'S', 3, 2, snan}}, false},
      {"InfinityInCLastElement", 4, 4, 4, 4, 3, 3, {{'C', 3, 3, kInf}}, false},
      {"MinusInfinityInCRowOne", 4, 4, 4, 4, 3, 3, {{'C', 1, 0, -kInf}}, false},
      {"InfinityInCUnusedColumn", 6, 6, 6, 6, 3, 1, {{'C', 2, 5, kInf}}, false},
      {"InfinityInCUnusedRow", 6, 6, 6, 6, 3, 1, {{'C', 5, 0, kInf}}, false},
      {"NaNInSDegreeZero", 4, 4, 4, 4, 3, 3, {{'S', 0, 0, kNaN}}, false},
      {"NaNInSColumnZero", 4, 4, 4, 4, 3, 3, {{'S', 2, 0, kNaN}}, false},
      {"InfinityInSAboveDiagonal", 4, 4, 4, 4, 3, 3, {{'S', 1, 2, kInf}}, false},
      {"MinusInfinityInSDegreeOne", 4, 4, 4, 4, 3, 3, {{'S', 1, 1, -kInf}}, false},
      {"MinusInfinityInSLastElement", 4, 4, 4, 4, 3, 3, {{'S', 3, 3, -kInf}}, false},
      {"ExtremeFiniteValues", 4, 4, 4, 4, 3, 3,
       {{'C', 0, 0, -0.0}, {'C', 2, 2, tiny}, {'C', 3, 0, max}, {'C', 0, 3, -max},
        {'S', 0, 0, -tiny}, {'S', 1, 1, -0.0}, {'S', 3, 3, max}, {'S', 2, 3, -max},
        {'S', 3, 1, std::numeric_limits<double>::min()}},
       true},
  };
  return cases;
}

Eigen::MatrixXd case_matrix(const ModelCase& c, char which) {
  Eigen::MatrixXd A = which == 'C' ? filled(c.c_rows, c.c_cols, 0.5) : filled(c.s_rows, c.s_cols, -0.25);
  for (const Poke& p : c.pokes)
    if (p.matrix == which) A(p.row, p.col) = p.value;
  return A;
}

class Validation : public ::testing::TestWithParam<ModelCase> {};

TEST_P(Validation, AcceptsOrRefusesWithTheFixedMessage) {
  const ModelCase& c = GetParam();
  Eigen::MatrixXd C = case_matrix(c, 'C'), S = case_matrix(c, 'S');
  const Eigen::MatrixXd C0 = C, S0 = S;
  const double* c_block = C.data();
  if (c.accepted) {
    const Harmonics h(std::move(C), std::move(S), c.degree, c.order);
    EXPECT_EQ(h.degree, c.degree);
    EXPECT_EQ(h.order, c.order);
    EXPECT_EQ(h.C.data(), c_block) << "the block is taken over, not copied";
    EXPECT_TRUE(testing::same_bits(h.C.data(), C0.data(), int(C0.size())));
    EXPECT_TRUE(testing::same_bits(h.S.data(), S0.data(), int(S0.size())));
  } else {
    try {
      Harmonics h(std::move(C), std::move(S), c.degree, c.order);
      FAIL() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), kInvalidModel);
    }
  }
  // Either way the caller's matrices are left empty.
  EXPECT_EQ(C.size(), 0);
  EXPECT_EQ(C.data(), nullptr);
  EXPECT_EQ(S.size(), 0);
  EXPECT_EQ(S.data(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Models, Validation, ::testing::ValuesIn(model_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Validation, RefusalLeavesNothingAllocated) {
  for (const ModelCase& c : model_cases()) {
    if (c.accepted) continue;
    const std::int64_t before = testing::blocks_held();
    bool message_ok = false;
    {
      Eigen::MatrixXd C = case_matrix(c, 'C'), S = case_matrix(c, 'S');
      try {
        Harmonics h(std::move(C), std::move(S), c.degree, c.order);
      } catch (const std::invalid_argument& e) {
        message_ok = std::strcmp(e.what(), kInvalidModel) == 0;
      }
      // The exception is gone; the matrices still exist but hold nothing.
      EXPECT_EQ(testing::blocks_held(), before) << c.name;
    }
    EXPECT_TRUE(message_ok) << c.name;
  }
}

TEST(Harmonics, CopyIsDeepAndEvaluatesAlike) {
  const Harmonics original = testing::random_field(12, 9, 4);
  Harmonics copy = original;
  EXPECT_NE(copy.C.data(), original.C.data());
  EXPECT_NE(copy.S.data(), original.S.data());
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(copy.C.data()) % 32, 0u);
  EXPECT_EQ(copy.degree, 12);
  EXPECT_EQ(copy.order, 9);
  const double p[3] = {0.9, -0.7, 1.3};
  EXPECT_TRUE(testing::same_bits(potential_jet3(copy, p), potential_jet3(original, p)));
  copy.C(5, 3) += 1.0;  // the copy's block is its own
  EXPECT_NE(copy.C(5, 3), original.C(5, 3));
}

TEST(Harmonics, MoveTakesTheBlocks) {
  Harmonics source = testing::random_field(5, 5, 2);
  const double* c_block = source.C.data();
  const double* s_block = source.S.data();
  const Harmonics moved = std::move(source);
  EXPECT_EQ(moved.C.data(), c_block);
  EXPECT_EQ(moved.S.data(), s_block);
  EXPECT_EQ(moved.degree, 5);
  EXPECT_EQ(source.C.size(), 0);  // NOLINT(bugprone-use-after-move): the moved-from state
  EXPECT_EQ(source.S.data(), nullptr);
}

// Everything a value holds, compared bit for bit: limits, shapes and elements.
::testing::AssertionResult same_value(const Harmonics& actual, const Harmonics& expected) {
  if (actual.degree != expected.degree || actual.order != expected.order)
    return ::testing::AssertionFailure() << "degree or order differ";
  if (actual.C.rows() != expected.C.rows() || actual.C.cols() != expected.C.cols() ||
      actual.S.rows() != expected.S.rows() || actual.S.cols() != expected.S.cols())
    return ::testing::AssertionFailure() << "shapes differ";
  ::testing::AssertionResult c =
      testing::same_bits(actual.C.data(), expected.C.data(), int(actual.C.size()));
  if (!c) return c << " (C)";
  ::testing::AssertionResult s =
      testing::same_bits(actual.S.data(), expected.S.data(), int(actual.S.size()));
  return s ? s : s << " (S)";
}

// Construction takes the argument blocks over and then forms the recursion factors; a
// failure of any of its allocations leaves nothing behind, the argument matrices included.
// The arguments of every attempt are made beforehand, so that only the construction's own
// allocations fail.
TEST(HarmonicsOutOfMemory, ConstructionLeavesNothing) {
  const Harmonics field = testing::random_field(40, 33, 3);
  std::vector<std::pair<Eigen::MatrixXd, Eigen::MatrixXd>> arguments(32, {field.C, field.S});
  std::size_t attempt = 0;
  const int swept = testing::sweep_allocation_failures(
      [&] {
        auto& [C, S] = arguments.at(attempt++);
        const Harmonics built(std::move(C), std::move(S), field.degree, field.order);
        EXPECT_TRUE(same_value(built, field));
      },
      [&] {
        const auto& [C, S] = arguments[attempt - 1];
        return C.size() == 0 && S.size() == 0
                   ? ::testing::AssertionSuccess()
                   : ::testing::AssertionFailure() << "argument matrices still hold blocks";
      },
      2);
  EXPECT_GT(swept, 0) << "the factors are formed on the heap";
  RecordProperty("allocations_swept", swept);
}

TEST(HarmonicsOutOfMemory, CopyThrowsBadAllocAndKeepsNothing) {
  const Harmonics original = testing::random_field(6, 6, 3);
  const int swept = testing::sweep_allocation_failures(
      [&] { const Harmonics copy = original; }, [] { return ::testing::AssertionSuccess(); });
  EXPECT_GE(swept, 2);  // at least the blocks of C and S
  RecordProperty("allocations_swept", swept);
}

// Assignment between values of different shapes has to allocate both blocks anew; a
// failure leaves the target exactly as it was (and destroying it afterwards is sound).
TEST(HarmonicsOutOfMemory, CopyAssignmentLeavesTheTargetAsItWas) {
  const Harmonics source = testing::random_field(9, 7, 5);
  Harmonics target = testing::random_field(4, 3, 6);
  const Harmonics before = target;
  const int swept = testing::sweep_allocation_failures(
      [&] { target = source; }, [&] { return same_value(target, before); });
  EXPECT_GE(swept, 2);
  EXPECT_TRUE(same_value(target, source));
  RecordProperty("allocations_swept", swept);
}

}  // namespace
}  // namespace kestrine
