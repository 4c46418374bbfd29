// The batch operations take their elements in groups (of four, or of eight with AVX-512F):
// every batch length (whole groups and what is left over) and a refused element at every
// place (inside a group or after the last one) must give what the elements one by one give.
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "kestrine/adaptor/models.h"
#include "kestrine/testing/fields.h"
#include "solver_fixture.h"

namespace kestrine {
namespace {

using testing::bits;
using testing::ElementResults;
using testing::Position;

constexpr int kVariables = 24;
constexpr int kRows = 3 * 19;
constexpr double kSentinel = 777.0;
constexpr Position kPositions[] = {Position::Values, Position::AdjointGradient,
                                   Position::Jacobian, Position::AdjointGradientJacobian,
                                   Position::Hessian};

// Holds one set of variables, multipliers and locks, and turns a length and an optional origin
// place into a batch. Seeds are fixed or follow from the length, so failures can be repeated.
class SolverGroups : public ::testing::Test {
 protected:
  SolverGroups() : X(kVariables), L(kRows), lockIndex(kVariables) {
    testing::Numbers numbers(21);
    for (int v = 0; v < kVariables; ++v)
      X[v] = (numbers.uniform(0.0, 1.0) < 0.5 ? -1.0 : 1.0) * numbers.uniform(0.5, 1.5);
    X.tail(3).setZero();  // the last three variables put an element at the origin
    for (int r = 0; r < kRows; ++r) L[r] = numbers.uniform(-2.0, 2.0);
    // Variables 3, 7, 11 and so on have no lock; the others spread over locks 0 to 2, so variable
    // 4 maps to lock 1.
    for (int v = 0; v < kVariables; ++v) lockIndex[v] = v % 4 == 3 ? -1 : v % 3;
  }

  // `count` elements over shared variables (some gathered consecutively, some scattered),
  // each on three constraint rows of its own, their slices in reverse element order; the
  // element at `origin` (if any) reads the three variables at the origin.
  std::vector<testing::Element> elements(int count, int origin) const {
    // The seed depends on the length alone and the origin override comes after the draws, so
    // moving the refused element leaves the other elements' variables unchanged.
    testing::Numbers numbers(30 + count);
    std::vector<testing::Element> all;
    for (int l = 0; l < count; ++l) {
      testing::Element e{};
      // Draws under 19 keep first + 2 at 20 or less, short of the origin variables 21 to 23.
      const int first = numbers.below(kVariables - 5);
      e.variablesContiguous = numbers.below(2);
      // The third scattered variable may equal one of the other two, which puts several entries of
      // a single element in the same KKT slot.
      e.variables = e.variablesContiguous ? std::array<int, 3>{first, first + 1, first + 2}
                                          : std::array<int, 3>{first + 2, first, numbers.below(kVariables - 3)};
      if (l == origin) e.variables = {kVariables - 3, kVariables - 2, kVariables - 1};
      if (l == origin) e.variablesContiguous = 1;
      e.rows = {3 * l, 3 * l + 1, 3 * l + 2};
      e.rowsContiguous = l % 2;
      // With 10 elements, element 0 owns 27 to 29 and element 9 owns 0 to 2, so a slice placed by
      // loop order would show.
      e.outputStart = 3 * (count - 1 - l);
      e.gradientStart = 3 * (count - 1 - l);
      all.push_back(e);
    }
    return all;
  }

  std::vector<ElementResults> expected(const ConstraintBatchIndex& batch, int count) const {
    return testing::expected_batch_results(field, X.data(), L.data(), batch, count);
  }

  void run(Position p, const ConstraintBatchIndex& batch, testing::Kkt& kkt) {
    // Refilling for each run keeps results of an earlier position from hiding a slice that was not
    // written.
    FX.setConstant(3 * batch.count, kSentinel);
    AGX.setConstant(3 * batch.count, kSentinel);
    testing::run(constraint.model(), p, ConstVectorView(X.data(), X.size()),
                 ConstVectorView(L.data(), L.size()), VectorView(FX.data(), FX.size()),
                 VectorView(AGX.data(), AGX.size()), kkt,
                 ConstIntVectorView(lockIndex.data(), lockIndex.size()), locks, batch);
  }

  std::vector<std::uint64_t> fx(const ConstraintBatchIndex& batch, int l) const {
    return bits(FX.data() + batch.outputStart[l], 3);
  }
  std::vector<std::uint64_t> agx(const ConstraintBatchIndex& batch, int l) const {
    return bits(AGX.data() + batch.adjointGradientStart[l], 3);
  }

  // Must stay declared before constraint, whose initializer copies it: members are initialized in
  // declaration order.
  Harmonics field = testing::make_field(9, 7);
  ConstraintInterface constraint = ConstraintInterface(Harmonics(field));
  Eigen::VectorXd X, L, FX, AGX;
  Eigen::VectorXi lockIndex;
  ColumnLocks locks = ColumnLocks(3);
};

TEST_F(SolverGroups, EveryBatchLengthMatchesThePointRoutines) {
  for (int count = 1; count <= 19; ++count) {  // up to two groups of eight and three
    for (const Position p : kPositions) {
      SCOPED_TRACE(::testing::Message() << count << " elements, position " << int(p));
      ConstraintBatchIndex batch = testing::make_batch(elements(count, -1), count % 2);
      testing::Kkt kkt(constraint.model(), batch, kVariables, kVariables + kRows);
      const std::vector<ElementResults> results = expected(batch, count);
      run(p, batch, kkt);
      for (int l = 0; l < count; ++l) {
        EXPECT_EQ(fx(batch, l), bits(results[l].f(p), 3)) << "element " << l;
        if (testing::writes_adjoint_gradient(p)) {
          EXPECT_EQ(agx(batch, l), bits(results[l].g(p), 3)) << "element " << l;
        }
      }
      EXPECT_EQ(bits(kkt.values().data(), kkt.values().size()),
                bits(testing::expected_kkt(kkt, batch, results, p, count).data(),
                     kkt.initial.size()));
    }
  }
}

TEST_F(SolverGroups, ARefusedElementAnywhereFailsAsItWouldAlone) {
  constexpr int kCount = 18;  // whole groups of four or eight and two elements after them
  for (int origin = 0; origin < kCount; ++origin) {
    for (const Position p : kPositions) {
      SCOPED_TRACE(::testing::Message() << "element " << origin << " refused, position "
                                        << int(p));
      ConstraintBatchIndex batch = testing::make_batch(elements(kCount, origin), false);
      testing::Kkt kkt(constraint.model(), batch, kVariables, kVariables + kRows);
      const std::vector<ElementResults> results = expected(batch, origin);
      EXPECT_THROW(run(p, batch, kkt), std::invalid_argument);
      const bool gradient = testing::writes_adjoint_gradient(p);
      for (int l = 0; l < kCount; ++l) {
        const std::vector<std::uint64_t> untouched = bits(Eigen::Vector3d::Constant(kSentinel));
        const std::vector<std::uint64_t> zero = bits(Eigen::Vector3d::Zero());
        if (l < origin) {
          EXPECT_EQ(fx(batch, l), bits(results[l].f(p), 3)) << "element " << l;
          if (gradient) {
            EXPECT_EQ(agx(batch, l), bits(results[l].g(p), 3)) << "element " << l;
          }
        } else {
          EXPECT_EQ(fx(batch, l), l == origin ? zero : untouched) << "element " << l;
          EXPECT_EQ(agx(batch, l), l == origin && gradient ? zero : untouched) << "element " << l;
        }
      }
      EXPECT_EQ(kkt.values(), testing::expected_kkt(kkt, batch, results, p, origin));
      for (std::mutex& lock : locks) {
        EXPECT_TRUE(lock.try_lock()) << "a column lock is still held";
        lock.unlock();
      }
    }
  }
}

}  // namespace
}  // namespace kestrine
