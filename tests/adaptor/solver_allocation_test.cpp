// The solver batch operations evaluate without touching the heap: whole groups, elements
// left over one at a time, the KKT scatter under the column locks.
#include <vector>

#include <gtest/gtest.h>

#include "kestrine/adaptor/models.h"
#include "kestrine/testing/fields.h"
#include "kestrine/testing/heap.h"
#include "solver_fixture.h"

namespace kestrine {
namespace {

using testing::Position;

TEST(SolverAllocation, EveryBatchOperationAllocatesNothing) {
  constexpr int kCount = 19;  // whole groups of four or eight and three elements after them
  constexpr int kVariables = 3 * kCount, kRows = 3 * kCount;
  std::vector<testing::Element> elements;
  for (int l = 0; l < kCount; ++l)
    elements.push_back({{3 * l, 3 * l + 1, 3 * l + 2}, l % 2, {3 * l, 3 * l + 1, 3 * l + 2},
                        l % 2, 3 * l, 3 * l});
  ConstraintBatchIndex batch = testing::make_batch(elements, false);
  const ConstraintInterface constraint = ConstraintInterface(testing::make_field(12, 12));
  testing::Kkt kkt(constraint.model(), batch, kVariables, kVariables + kRows);
  testing::Numbers numbers(5);
  Eigen::VectorXd X(kVariables), L(kRows), FX(kRows), AGX(kVariables);
  for (int v = 0; v < kVariables; ++v) X[v] = numbers.uniform(0.6, 1.4);
  for (int r = 0; r < kRows; ++r) L[r] = numbers.uniform(-1.0, 1.0);
  Eigen::VectorXi lockIndex = Eigen::VectorXi::Zero(kVariables);
  ColumnLocks locks(1);
  for (const Position p : {Position::Values, Position::AdjointGradient, Position::Jacobian,
                           Position::AdjointGradientJacobian, Position::Hessian}) {
    const std::int64_t before = testing::allocations_made();
    testing::run(constraint.model(), p, ConstVectorView(X.data(), X.size()),
                 ConstVectorView(L.data(), L.size()), VectorView(FX.data(), FX.size()),
                 VectorView(AGX.data(), AGX.size()), kkt,
                 ConstIntVectorView(lockIndex.data(), lockIndex.size()), locks, batch);
    EXPECT_EQ(testing::allocations_made(), before) << "position " << int(p);
  }
}

}  // namespace
}  // namespace kestrine
