// The binding's batches in groups of eight, as the avx512 target takes them, run on any
// machine: an eight-row build (KESTRINE_GROUP_ROWS = 8, kestrine/target.h; with the portable
// eight lanes or with the 512-bit form over an emulation of AVX-512F), whose dispatch
// entries KESTRINE_EIGHT_ROW_ENTRIES names, beside the baseline target's groups of four. In
// every case of the table each evaluated row has the bits of the single-input form (the
// baseline's batch of that row alone, which goes one row at a time) in both, a refused row
// ends the run at the lowest one, and nothing else is written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "dispatch.h"
#include "kestrine/testing/bit_compare.h"
#include "kestrine/testing/fields.h"

namespace kestrine::dispatch {
extern const Entries baseline_entries;
extern const Entries KESTRINE_EIGHT_ROW_ENTRIES;
}  // namespace kestrine::dispatch

namespace {

using kestrine::Kind;
using kestrine::testing::same_bits;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kUnwritten = -1234.5;

// The quantities of a batch: its kind and the outputs it is given.
struct Quantity {
  const char* name;
  Kind kind;
  bool potential, acceleration, jacobian, adjoint, third;
};
constexpr Quantity kQuantities[] = {
    {"potential", Kind::potential, true, false, false, false, false},
    {"acceleration", Kind::acceleration, false, true, false, false, false},
    {"jacobian", Kind::acceleration_jacobian, false, true, true, false, false},
    {"jacobian and potential", Kind::acceleration_jacobian, true, true, true, false, false},
    {"adjoint", Kind::adjoint_derivatives, false, true, true, true, false},
    {"third derivatives", Kind::third_derivatives, false, false, false, false, true},
};

// Ordinary positions among ones on an axis, with signed zeros, whose jets overflow
// (1e-100) or whose 1 / r^2 does (a subnormal r^2, accepted), and far ones whose terms
// underflow.
std::vector<double> positions(std::ptrdiff_t rows, kestrine::testing::Numbers& numbers) {
  std::vector<double> p(3 * rows);
  for (std::ptrdiff_t i = 0; i < rows; ++i) {
    const Eigen::Vector3d q = kestrine::testing::make_position(numbers);
    const double s = i % 2 ? -1.0 : 1.0;
    Eigen::Vector3d x;
    switch (5 * i % 11) {  // the special ones in every place of a group, now and then
      case 1: x = {s * 0.0, -s * 0.0, s * q.norm()}; break;
      case 3: x = {-0.0, s * q.norm(), -0.0}; break;
      case 5: x = 1e-100 * q; break;
      case 6: x = {1e-160 * s, 0.0, 3e-161}; break;
      case 7: x = 1e100 * q; break;
      default: x = q;
    }
    for (int k = 0; k < 3; ++k) p[3 * i + k] = x[k];
  }
  return p;
}

// One batch's outputs, every number kUnwritten until the batch writes it.
struct Outputs {
  std::vector<double> U, a, J, g, H, T;
  explicit Outputs(std::ptrdiff_t rows)
      : U(rows, kUnwritten), a(3 * rows, kUnwritten), J(9 * rows, kUnwritten),
        g(3 * rows, kUnwritten), H(9 * rows, kUnwritten), T(27 * rows, kUnwritten) {}
  // Row `first` on, the ones the quantity asks for.
  kestrine::batch::Outputs from(const Quantity& q, std::ptrdiff_t first) {
    return {q.potential ? &U[first] : nullptr, q.acceleration ? &a[3 * first] : nullptr,
            q.jacobian ? &J[9 * first] : nullptr, q.adjoint ? &g[3 * first] : nullptr,
            q.adjoint ? &H[9 * first] : nullptr, q.third ? &T[27 * first] : nullptr};
  }
};

struct Run {
  std::ptrdiff_t refused;
  Outputs out;
};

Run run(const kestrine::dispatch::Entries& target, const kestrine::Harmonics& model,
        const Quantity& q, const std::vector<double>& x, const std::vector<double>& lambda,
        const kestrine::batch::Schedule& schedule, bool total) {
  const std::ptrdiff_t rows = std::ptrdiff_t(x.size() / 3);
  Run r{0, Outputs(rows)};
  r.refused = target.evaluate(model, q.kind, x.data(), lambda.data(), rows, schedule,
                              r.out.from(q, 0), total);
  return r;
}

// Each row alone through the baseline, the single-input form, up to the first refused row.
Run row_by_row(const kestrine::Harmonics& model, const Quantity& q,
               const std::vector<double>& x, const std::vector<double>& lambda, bool total) {
  const std::ptrdiff_t rows = std::ptrdiff_t(x.size() / 3);
  Run r{-1, Outputs(rows)};
  for (std::ptrdiff_t i = 0; i < rows; ++i)
    if (kestrine::dispatch::baseline_entries.evaluate(model, q.kind, &x[3 * i], &lambda[3 * i],
                                                      1, {}, r.out.from(q, i), total) >= 0)
      return Run{i, r.out};
  return r;
}

// Rows 0 .. rows - 1 of `actual` as in `expected`, for every output.
void expect_rows(const Outputs& actual, const Outputs& expected, std::ptrdiff_t rows,
                 const std::string& what) {
  EXPECT_TRUE(same_bits(actual.U.data(), expected.U.data(), rows)) << what << ": U";
  EXPECT_TRUE(same_bits(actual.a.data(), expected.a.data(), 3 * rows)) << what << ": a";
  EXPECT_TRUE(same_bits(actual.J.data(), expected.J.data(), 9 * rows)) << what << ": J";
  EXPECT_TRUE(same_bits(actual.g.data(), expected.g.data(), 3 * rows)) << what << ": g";
  EXPECT_TRUE(same_bits(actual.H.data(), expected.H.data(), 9 * rows)) << what << ": H";
  EXPECT_TRUE(same_bits(actual.T.data(), expected.T.data(), 27 * rows)) << what << ": T";
}

// The refused rows of a case: none, one in each place of a group of eight and of four and
// in the rows after the whole groups, or two (the lower one reported).
std::vector<std::vector<std::ptrdiff_t>> refusals(std::ptrdiff_t rows) {
  std::vector<std::vector<std::ptrdiff_t>> all = {{}};
  for (const std::ptrdiff_t row : {0, 3, 4, 7, 8, 11, 15, 16, 25, 32})
    if (row < rows) all.push_back({row});
  if (rows > 2) all.push_back({rows - 1, rows / 2});
  return all;
}

// The ways of refusing a position: r^2 not finite, or zero (signed zeros included).
void refuse(std::vector<double>& x, std::ptrdiff_t row, int how) {
  const double refused[][3] = {{kNaN, 0.5, 1.0}, {0.0, -kInf, 0.0}, {0.0, 0.0, 0.0},
                               {-0.0, -0.0, -0.0}, {1e200, 1e200, 0.0}};
  for (int k = 0; k < 3; ++k) x[3 * row + k] = refused[how % 5][k];
}

void expect_eight_rows_as_single_input(const kestrine::Harmonics& model,
                                       const std::vector<std::ptrdiff_t>& counts) {
  kestrine::testing::Numbers numbers(model.degree);
  int refusal_kind = 0;
  for (const std::ptrdiff_t rows : counts) {
    for (const std::vector<std::ptrdiff_t>& refused_rows : refusals(rows)) {
      std::vector<double> x = positions(rows, numbers), lambda(3 * rows);
      for (double& l : lambda) l = numbers.uniform(-2.0, 2.0);
      if (rows > 0) lambda[0] = -0.0;
      for (const std::ptrdiff_t row : refused_rows) refuse(x, row, refusal_kind++);
      std::ptrdiff_t lowest = -1;
      for (const std::ptrdiff_t row : refused_rows)
        if (lowest < 0 || row < lowest) lowest = row;
      const std::ptrdiff_t evaluated = lowest >= 0 ? lowest : rows;
      for (const Quantity& q : kQuantities)
        for (const bool total : {false, true}) {
          const Run single = row_by_row(model, q, x, lambda, total);
          ASSERT_EQ(single.refused, lowest);
          for (const int threads : {1, 3}) {
            // One block on one thread; blocks of four rows (eight for the groups of eight)
            // on three.
            const kestrine::batch::Schedule schedule{threads, threads == 1 ? 0 : 4, {}, nullptr};
            const std::string what = "degree " + std::to_string(model.degree) + ", " +
                                     std::to_string(rows) + " rows, " + q.name +
                                     (total ? ", total" : "") + ", " +
                                     std::to_string(threads) + " threads, first refused row " +
                                     std::to_string(lowest);
            const Run eight = run(kestrine::dispatch::KESTRINE_EIGHT_ROW_ENTRIES, model, q, x,
                                  lambda, schedule, total);
            const Run four =
                run(kestrine::dispatch::baseline_entries, model, q, x, lambda, schedule, total);
            EXPECT_EQ(eight.refused, lowest) << what;
            EXPECT_EQ(four.refused, lowest) << what;
            expect_rows(eight.out, single.out, evaluated, what + ", eight-row groups");
            expect_rows(four.out, single.out, evaluated, what + ", four-row groups");
            // One block: the refused row and the later ones untouched, as alone.
            if (threads == 1) expect_rows(eight.out, single.out, rows, what + ", all rows");
          }
        }
    }
  }
}

std::vector<std::ptrdiff_t> around_multiples_of_eight() {
  std::vector<std::ptrdiff_t> counts;
  for (std::ptrdiff_t rows = 0; rows <= 17; ++rows) counts.push_back(rows);
  counts.push_back(33);
  return counts;
}

TEST(EightRowBatch, EveryRowIsTheSingleInputFormAtDegree12) {
  expect_eight_rows_as_single_input(kestrine::testing::random_field(12, 12, 812),
                                    around_multiples_of_eight());
}

TEST(EightRowBatch, EveryRowIsTheSingleInputFormAtDegree70) {
  expect_eight_rows_as_single_input(kestrine::testing::random_field(70, 70, 870),
                                    {9, 17});
}

// The signed-zero field: terms of +0 and -0 summed, in lanes beside ordinary ones.
TEST(EightRowBatch, EveryRowIsTheSingleInputFormOnTheSignedZeroField) {
  expect_eight_rows_as_single_input(kestrine::testing::signed_zero_field(), {8, 13, 16});
}

// T[i, j, m, q] of the third derivatives is H(lambda = e_j)(m, q) of the adjoint evaluation,
// bit for bit, on the special positions too, with and without the central term, in
// groups of eight and of four.
TEST(EightRowBatch, ThirdDerivativesAreTheAdjointHessiansOfTheUnitMultipliers) {
  const kestrine::Harmonics model = kestrine::testing::random_field(12, 12, 812);
  kestrine::testing::Numbers numbers(model.degree);
  constexpr std::ptrdiff_t kRows = 27;
  const std::vector<double> x = positions(kRows, numbers);
  std::vector<double> repeated(9 * kRows), units(9 * kRows, 0.0);
  for (std::ptrdiff_t i = 0; i < kRows; ++i)
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) repeated[9 * i + 3 * j + k] = x[3 * i + k];
      units[9 * i + 3 * j + j] = 1.0;
    }
  const Quantity& adjoint = kQuantities[4];
  const Quantity& third = kQuantities[5];
  for (const bool total : {false, true}) {
    const auto hessians =
        run(kestrine::dispatch::baseline_entries, model, adjoint, repeated, units, {}, total);
    ASSERT_EQ(hessians.refused, -1);
    for (const kestrine::dispatch::Entries* target :
         {&kestrine::dispatch::baseline_entries, &kestrine::dispatch::KESTRINE_EIGHT_ROW_ENTRIES}) {
      const auto tensor = run(*target, model, third, x, {}, {}, total);
      ASSERT_EQ(tensor.refused, -1);
      EXPECT_TRUE(same_bits(tensor.out.T.data(), hessians.out.H.data(), 27 * kRows))
          << (total ? "total" : "harmonic");
    }
  }
}

}  // namespace
