// The driver on 8 threads over 10,000 elements that share variables, against a run on one
// thread. FX and AGX must agree bit for bit (each element writes slices of its own, summed
// afterwards in element order). A KKT slot that several elements add into is summed by the
// threads in whatever order they reach it, so its value may differ from the one-thread
// value by the rounding of a reordered sum: at most (k - 1) eps times the sum of the
// absolute contributions for k contributions. Slots with one contribution agree exactly.
// Meant to run clean under ThreadSanitizer as well.
#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

#include "kestrine/adaptor/models.h"
#include "asset/solver_driver.h"
#include "solver_fixture.h"
#include "kestrine/testing/fields.h"

namespace kestrine {
namespace {

using ASSET::BatchOperation;
using ASSET::BatchResult;
using testing::bits;
using testing::Position;

constexpr int kElements = 10000;
constexpr int kVariables = 3000;
constexpr int kThreads = 8;

struct Problem {
  Eigen::VectorXd X, L;
  Eigen::MatrixXi inputIndex, multiplierIndex;
};

// A third of the elements on three consecutive variables, the others on three distinct
// variables anywhere; each variable is used by about ten elements. Constraint rows are
// consecutive for even elements and permuted for odd ones.
Problem make_problem() {
  testing::Numbers numbers(11);
  Problem p{Eigen::VectorXd(kVariables), Eigen::VectorXd(3 * kElements),
            Eigen::MatrixXi(kElements, 3), Eigen::MatrixXi(kElements, 3)};
  for (int v = 0; v < kVariables; ++v) {
    p.X[v] = (numbers.uniform(0.0, 1.0) < 0.5 ? -1.0 : 1.0) * numbers.uniform(0.4, 1.6);
  }
  for (int r = 0; r < p.L.size(); ++r) p.L[r] = numbers.uniform(-2.0, 2.0);
  for (int l = 0; l < kElements; ++l) {
    if (l % 3 == 0) {
      const int first = numbers.below(kVariables - 2);
      p.inputIndex.row(l) << first, first + 1, first + 2;
    } else {
      int v[3];
      for (int k = 0; k < 3; ++k) {
        do v[k] = numbers.below(kVariables);
        while ((k > 0 && v[k] == v[0]) || (k > 1 && v[k] == v[1]));
      }
      p.inputIndex.row(l) << v[0], v[1], v[2];
    }
    const int row = 3 * l;
    if (l % 2 == 0) {
      p.multiplierIndex.row(l) << row, row + 1, row + 2;
    } else {
      p.multiplierIndex.row(l) << row + 2, row, row + 1;
    }
  }
  return p;
}

// Per KKT slot of a result: the element-order sum of its contributions, their number and
// the sum of their absolute values.
struct SlotSums {
  std::vector<double> sum, magnitude;
  std::vector<int> contributions;
};

SlotSums slot_sums(const Harmonics& field, const Problem& p, const BatchResult& layout,
                   Position position) {
  const std::int64_t dimension = kVariables + p.L.size();
  std::unordered_map<std::int64_t, int> slotOf;
  for (Eigen::Index s = 0; s < layout.rows.size(); ++s) {
    slotOf[layout.rows[s] * dimension + layout.cols[s]] = int(s);
  }
  SlotSums sums{std::vector<double>(layout.rows.size(), 0.0),
                std::vector<double>(layout.rows.size(), 0.0),
                std::vector<int>(layout.rows.size(), 0)};
  for (int l = 0; l < kElements; ++l) {
    double x[3], lambda[3];
    for (int k = 0; k < 3; ++k) {
      x[k] = p.X[p.inputIndex(l, k)];
      lambda[k] = p.L[p.multiplierIndex(l, k)];
    }
    const testing::ElementResults e = testing::expected_results(field, x, lambda);
    for (const auto& entry : testing::kLayout) {
      if (entry.hessian && position != Position::Hessian) continue;
      const int row = entry.hessian ? p.inputIndex(l, entry.i)
                                    : kVariables + p.multiplierIndex(l, entry.i);
      const int s = slotOf.at(row * dimension + p.inputIndex(l, entry.j));
      const double v = (entry.hessian ? e.H3 : e.J(position))[entry.i + 3 * entry.j];
      sums.sum[s] = v + sums.sum[s];
      sums.magnitude[s] += std::abs(v);
      ++sums.contributions[s];
    }
  }
  return sums;
}

TEST(Concurrency, EightThreadsAgreeWithOne) {
  const Harmonics field = testing::make_field(8, 8);
  const ConstraintInterface constraint = ConstraintInterface(Harmonics(field));
  const Problem p = make_problem();
  struct Case {
    BatchOperation operation;
    Position position;
    bool unlockedJacobian;
  };
  const Case cases[] = {
      {BatchOperation::ValuesAdjointGradientJacobianHessian, Position::Hessian, false},
      {BatchOperation::ValuesAdjointGradientJacobianHessian, Position::Hessian, true},
      {BatchOperation::ValuesJacobian, Position::Jacobian, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "position " << int(c.position) << " unlocked "
                                      << c.unlockedJacobian);
    const BatchResult one = ASSET::evaluate_batch(constraint, p.X, p.L, p.inputIndex,
                                                  p.multiplierIndex, c.operation, 1, true,
                                                  c.unlockedJacobian);
    const BatchResult many = ASSET::evaluate_batch(constraint, p.X, p.L, p.inputIndex,
                                                   p.multiplierIndex, c.operation, kThreads,
                                                   true, c.unlockedJacobian);
    EXPECT_EQ(bits(many.FX), bits(one.FX));
    EXPECT_EQ(bits(many.AGX), bits(one.AGX));
    ASSERT_EQ(many.rows, one.rows);
    ASSERT_EQ(many.cols, one.cols);

    const SlotSums sums = slot_sums(field, p, one, c.position);
    int shared = 0;
    for (Eigen::Index s = 0; s < one.values.size(); ++s) {
      EXPECT_EQ(bits(one.values[s]), bits(sums.sum[s])) << "slot " << s;
      const int k = sums.contributions[s];
      if (k > 1) ++shared;
      const double bound = (k - 1) * std::numeric_limits<double>::epsilon() * 1.01 *
                           sums.magnitude[s];
      if (k <= 1) {
        EXPECT_EQ(bits(many.values[s]), bits(one.values[s])) << "slot " << s;
      } else {
        EXPECT_LE(std::abs(many.values[s] - one.values[s]), bound) << "slot " << s;
      }
    }
    if (c.position == Position::Hessian) {
      EXPECT_GT(shared, 1000) << "too few shared slots";
    }
  }
}

}  // namespace
}  // namespace kestrine
