// The solver constraint operations on hand-made batches, checked against the kernel's
// point routines: gathers under the contiguity flags, value and adjoint-gradient slices,
// KKT scatters with shared slots, column locks, refusal part-way through a batch, and the
// registration of KKT entries.
#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <stdexcept>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kestrine/adaptor/models.h"
#include "solver_fixture.h"
#include "kestrine/testing/fields.h"

namespace kestrine {
namespace {

using testing::bits;
using testing::Element;
using testing::ElementResults;
using testing::Kkt;
using testing::kLayout;
using testing::Position;
using SolverConcept = ASSET::SolverConstraintSpec::Concept;

constexpr int kVariables = 16;
constexpr int kRowOffset = kVariables;
constexpr double kSentinel = 777.0;
constexpr Position kPositions[] = {Position::Values, Position::AdjointGradient,
                                   Position::Jacobian, Position::AdjointGradientJacobian,
                                   Position::Hessian};

// Element 0 reads consecutive variables and multipliers, elements 1 and 3 scattered ones;
// element 2 has consecutive variables that are not flagged so. Elements 1 and 3 use the
// same variables in another order and the same constraint rows, so they share Hessian and
// Jacobian slots. Output and gradient slices are out of element order.
const std::vector<Element> kMixed = {
    {{0, 1, 2}, 1, {0, 1, 2}, 1, 6, 9},
    {{7, 3, 11}, 0, {8, 4, 6}, 0, 0, 3},
    {{3, 4, 5}, 0, {9, 10, 11}, 1, 9, 0},
    {{11, 7, 3}, 0, {8, 4, 6}, 0, 3, 6},
};

class SolverBatch : public ::testing::Test {
 protected:
  SolverBatch() : X(kVariables), L(15), lockIndex(Eigen::VectorXi::Constant(kVariables, -1)) {
    testing::Numbers numbers(3);
    for (int v = 0; v < kVariables; ++v) {
      X[v] = (numbers.uniform(0.0, 1.0) < 0.5 ? -1.0 : 1.0) * numbers.uniform(0.4, 1.6);
    }
    X.tail(3).setZero();  // variables 13 to 15 put an element at the origin
    for (int r = 0; r < L.size(); ++r) L[r] = numbers.uniform(-2.0, 2.0);
    lockIndex[3] = 0;  // the variables several elements share
    lockIndex[7] = 1;
    lockIndex[11] = 2;
  }

  const SolverConcept& solver() const { return constraint.model(); }

  // Results of the first `count` elements at their gathered positions and multipliers.
  std::vector<ElementResults> expected(const ConstraintBatchIndex& batch, int count) const {
    return testing::expected_batch_results(field, X.data(), L.data(), batch, count);
  }

  // Runs position p on the batch into sentinel-filled FX and AGX of `slices` slices.
  void run(Position p, const ConstraintBatchIndex& batch, Kkt& kkt, int slices) {
    FX.setConstant(3 * slices, kSentinel);
    AGX.setConstant(3 * slices, kSentinel);
    testing::run(solver(), p, ConstVectorView(X.data(), X.size()),
                 ConstVectorView(L.data(), L.size()), VectorView(FX.data(), FX.size()),
                 VectorView(AGX.data(), AGX.size()), kkt,
                 ConstIntVectorView(lockIndex.data(), lockIndex.size()), locks, batch);
  }

  Harmonics field = testing::make_field(6, 4);
  ConstraintInterface constraint = ConstraintInterface(Harmonics(field));
  Eigen::VectorXd X, L, FX, AGX;
  Eigen::VectorXi lockIndex;
  ColumnLocks locks = ColumnLocks(3);
};

std::vector<std::uint64_t> slice(const Eigen::VectorXd& v, int start) {
  return bits(v.data() + start, 3);
}

TEST_F(SolverBatch, EveryPositionMatchesThePointRoutines) {
  for (const bool unlocked : {false, true}) {
    for (const Position p : kPositions) {
      SCOPED_TRACE(::testing::Message() << "position " << int(p) << " unlocked " << unlocked);
      ConstraintBatchIndex batch = testing::make_batch(kMixed, unlocked);
      Kkt kkt(solver(), batch, kRowOffset, kVariables + 15);
      ASSERT_LT(kkt.matrix.nonZeros(), 15 * batch.count) << "no KKT slot is shared";
      const std::vector<ElementResults> results = expected(batch, batch.count);
      run(p, batch, kkt, 4);

      for (int l = 0; l < batch.count; ++l) {
        SCOPED_TRACE(l);
        EXPECT_EQ(slice(FX, batch.outputStart[l]), bits(results[l].f(p), 3));
        if (testing::writes_adjoint_gradient(p)) {
          EXPECT_EQ(slice(AGX, batch.adjointGradientStart[l]), bits(results[l].g(p), 3));
        }
      }
      if (!testing::writes_adjoint_gradient(p)) {
        EXPECT_EQ(AGX, Eigen::VectorXd::Constant(12, kSentinel));
      }
      EXPECT_EQ(bits(kkt.values().data(), kkt.values().size()),
                bits(testing::expected_kkt(kkt, batch, results, p, 4).data(),
                     kkt.initial.size()));
    }
  }
}

// Without fused multiply-adds, the adjoint gradient of positions 2 and 4 may differ from
// that of the order-3 evaluation in the last bits only.
TEST_F(SolverBatch, AdjointGradientsOfBothEvaluationsAgree) {
  const ConstraintBatchIndex batch = testing::make_batch(kMixed, false);
  for (const ElementResults& r : expected(batch, batch.count)) {
    for (int j = 0; j < 3; ++j) {
      const double scale = std::abs(r.J2[3 * j]) + std::abs(r.J2[3 * j + 1]) +
                           std::abs(r.J2[3 * j + 2]);
      EXPECT_NEAR(r.g2[j], r.g3[j], 1e-14 * 2.0 * scale);
    }
  }
}

TEST_F(SolverBatch, RefusedElementEndsTheBatchWithEarlierElementsComplete) {
  const std::vector<Element> elements = {
      {{0, 1, 2}, 1, {0, 1, 2}, 1, 0, 0},
      {{7, 3, 11}, 0, {8, 4, 6}, 0, 3, 3},
      {{13, 14, 15}, 1, {12, 13, 14}, 1, 6, 6},  // at the origin
      {{3, 4, 5}, 0, {9, 10, 11}, 1, 9, 9},
      {{11, 7, 3}, 0, {3, 5, 7}, 0, 12, 12},
  };
  for (const Position p : kPositions) {
    SCOPED_TRACE(int(p));
    ConstraintBatchIndex batch = testing::make_batch(elements, false);
    Kkt kkt(solver(), batch, kRowOffset, kVariables + 15);
    const std::vector<ElementResults> results = expected(batch, 2);
    try {
      run(p, batch, kkt, 5);
      ADD_FAILURE() << "the origin was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Non-finite or zero harmonic radius");
    }
    const bool gradient = testing::writes_adjoint_gradient(p);
    for (int l = 0; l < 2; ++l) {
      EXPECT_EQ(slice(FX, 3 * l), bits(results[l].f(p), 3));
      if (gradient) {
        EXPECT_EQ(slice(AGX, 3 * l), bits(results[l].g(p), 3));
      }
    }
    EXPECT_EQ(slice(FX, 6), bits(Eigen::Vector3d::Zero()));
    EXPECT_EQ(slice(AGX, 6), bits(gradient ? Eigen::Vector3d::Zero()
                                           : Eigen::Vector3d::Constant(kSentinel)));
    EXPECT_EQ(FX.tail(6), Eigen::VectorXd::Constant(6, kSentinel));
    EXPECT_EQ(AGX.tail(6), Eigen::VectorXd::Constant(6, kSentinel));
    EXPECT_EQ(kkt.values(), testing::expected_kkt(kkt, batch, results, p, 2));
    for (std::mutex& lock : locks) {
      EXPECT_TRUE(lock.try_lock()) << "a column lock is still held";
      lock.unlock();
    }
  }
}

TEST_F(SolverBatch, EmptyBatchTouchesNothing) {
  ConstraintBatchIndex mixed = testing::make_batch(kMixed, false);
  Kkt kkt(solver(), mixed, kRowOffset, kVariables + 15);
  for (const int count : {0, -1}) {
    ConstraintBatchIndex empty = testing::make_batch({}, false);
    empty.count = count;
    for (const Position p : kPositions) {
      SCOPED_TRACE(int(p));
      run(p, empty, kkt, 2);
      EXPECT_EQ(FX, Eigen::VectorXd::Constant(6, kSentinel));
      EXPECT_EQ(AGX, Eigen::VectorXd::Constant(6, kSentinel));
      EXPECT_EQ(kkt.values(), kkt.initial);
    }
  }
}

// A contiguous element is gathered from its first variable on; its other two index rows
// still name the columns it registers and locks.
TEST_F(SolverBatch, ContiguousElementGathersFromItsFirstVariable) {
  ConstraintBatchIndex batch = testing::make_batch({{{10, 3, 7}, 1, {0, 1, 2}, 1, 0, 0}}, false);
  Kkt kkt(solver(), batch, kRowOffset, kVariables + 15);
  EXPECT_EQ(kkt.matrix.coeff(3, 3), kkt.initial[kkt.locations[6]]);  // H(1, 1) at (3, 3)
  run(Position::Hessian, batch, kkt, 1);
  const ElementResults r = testing::expected_results(field, X.data() + 10, L.data());
  EXPECT_EQ(slice(FX, 0), bits(r.f3, 3));
  EXPECT_EQ(slice(AGX, 0), bits(r.g3, 3));
  EXPECT_EQ(kkt.values(), testing::expected_kkt(kkt, batch, {r}, Position::Hessian, 1));
}

// An element whose multipliers are flagged contiguous reads them from its first row on,
// whatever its other two rows say; those rows still name its registered Jacobian entries.
TEST_F(SolverBatch, ContiguousMultipliersAreReadFromConsecutiveRows) {
  ConstraintBatchIndex batch = testing::make_batch({{{0, 1, 2}, 1, {4, 9, 1}, 1, 0, 0}}, false);
  Kkt kkt(solver(), batch, kRowOffset, kVariables + 15);
  EXPECT_EQ(kkt.matrix.coeff(kRowOffset + 9, 0), kkt.initial[kkt.locations[4]]);  // J(1, 0)
  const double lambda[3] = {L[4], L[5], L[6]};
  const ElementResults r = testing::expected_results(field, X.data(), lambda);
  for (const Position p :
       {Position::AdjointGradient, Position::AdjointGradientJacobian, Position::Hessian}) {
    SCOPED_TRACE(int(p));
    run(p, batch, kkt, 1);
    EXPECT_EQ(slice(AGX, 0), bits(r.g(p), 3));
    EXPECT_EQ(slice(FX, 0), bits(r.f(p), 3));
  }
}

// Runs `operation` on another thread while the test holds `held`; whether it was still
// waiting after `patience`. The locks are then released and the operation finishes.
bool blocks_while_holding(ColumnLocks& locks, const std::vector<int>& held,
                          const std::function<void()>& operation,
                          std::chrono::milliseconds patience) {
  for (int k : held) locks[k].lock();
  std::future<void> done = std::async(std::launch::async, operation);
  const bool blocked = done.wait_for(patience) == std::future_status::timeout;
  for (int k : held) locks[k].unlock();
  done.get();
  return blocked;
}

// An operation that takes a held lock is certainly still waiting after this long; one that
// takes none finishes well within the generous bound.
constexpr std::chrono::milliseconds kBlocked{200};
constexpr std::chrono::milliseconds kFinishes{20000};

TEST_F(SolverBatch, ColumnLocksFollowTheLockMapAndTheUnlockedJacobianFlag) {
  struct Case {
    std::array<int, 3> variables;
    Position position;
    bool unlocked;
    std::vector<int> held;
    bool blocks;
  };
  // Variable 3 has lock 0, 7 lock 1, 11 lock 2; 5, 6, 8 and 10 have none.
  const Case cases[] = {
      {{3, 5, 7}, Position::Jacobian, false, {0}, true},
      {{3, 5, 7}, Position::Jacobian, false, {1}, true},
      {{3, 5, 7}, Position::Jacobian, true, {0, 1, 2}, false},
      {{3, 5, 7}, Position::AdjointGradientJacobian, false, {1}, true},
      {{3, 5, 7}, Position::AdjointGradientJacobian, true, {0, 1, 2}, false},
      {{3, 5, 7}, Position::Hessian, false, {0}, true},
      {{3, 5, 7}, Position::Hessian, true, {1}, true},
      {{3, 5, 7}, Position::Values, false, {0, 1, 2}, false},
      {{3, 5, 7}, Position::AdjointGradient, false, {0, 1, 2}, false},
      {{5, 6, 8}, Position::Jacobian, false, {0, 1, 2}, false},
      {{5, 6, 8}, Position::Hessian, false, {0, 1, 2}, false},
      {{10, 3, 7}, Position::Jacobian, false, {0}, true},  // column 1 is variable 3, not 11
      {{10, 3, 7}, Position::Jacobian, false, {2}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "variables " << c.variables[0] << " " << c.variables[1]
                                      << " " << c.variables[2] << ", position "
                                      << int(c.position) << ", unlocked " << c.unlocked);
    const int contiguous = c.variables[0] == 10 ? 1 : 0;
    ConstraintBatchIndex batch =
        testing::make_batch({{c.variables, contiguous, {0, 1, 2}, 1, 0, 0}}, c.unlocked);
    Kkt kkt(solver(), batch, kRowOffset, kVariables + 15);
    const bool blocked = blocks_while_holding(
        locks, c.held, [&] { run(c.position, batch, kkt, 1); },
        c.blocks ? kBlocked : kFinishes);
    EXPECT_EQ(blocked, c.blocks);
  }
}

// Registration: entries of each element in layout order, filtered by what is wanted.
std::vector<std::pair<int, int>> expected_entries(const std::vector<Element>& elements,
                                                  bool jacobian, bool hessian) {
  std::vector<std::pair<int, int>> entries;
  for (const Element& e : elements) {
    for (const auto& entry : kLayout) {
      if (entry.hessian ? !hessian : !jacobian) continue;
      const int row = entry.hessian ? e.variables[entry.i] : kRowOffset + e.rows[entry.i];
      entries.emplace_back(row, e.variables[entry.j]);
    }
  }
  return entries;
}

TEST(Registration, EntriesAndCountsForEveryCombination) {
  struct Case {
    bool jacobian, hessian;
    int perElement;
  };
  const Case cases[] = {{true, true, 15}, {false, true, 6}, {true, false, 9}, {false, false, 0}};
  const ConstraintInterface constraint = ConstraintInterface(testing::make_field(2, 2));
  const SolverConcept& solver = constraint.model();
  constexpr int kFirst = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "jacobian " << c.jacobian << " hessian " << c.hessian);
    ConstraintBatchIndex batch = testing::make_batch(kMixed, false);
    const int capacity = kFirst + 15 * batch.count + 2;
    Eigen::VectorXi rows = Eigen::VectorXi::Constant(capacity, -9);
    Eigen::VectorXi cols = Eigen::VectorXi::Constant(capacity, -9);
    int next = kFirst;
    solver.register_kkt_entries(IntVectorView(rows.data(), capacity),
                                IntVectorView(cols.data(), capacity), next, kRowOffset,
                                c.jacobian, c.hessian, batch);
    EXPECT_EQ(next, kFirst + c.perElement * batch.count);
    // The count the toolkit reserves by is the count registration appends.
    EXPECT_EQ(solver.kkt_entry_count(c.jacobian, c.hessian), c.perElement);
    ASSERT_EQ(batch.kktStart.size(), batch.count);
    for (int l = 0; l < batch.count; ++l) EXPECT_EQ(batch.kktStart[l], kFirst + c.perElement * l);

    std::vector<std::pair<int, int>> registered;
    for (int e = kFirst; e < next; ++e) registered.emplace_back(rows[e], cols[e]);
    EXPECT_EQ(registered, expected_entries(kMixed, c.jacobian, c.hessian));
    EXPECT_EQ(rows.head(kFirst), Eigen::VectorXi::Constant(kFirst, -9));
    EXPECT_EQ(rows.tail(capacity - next), Eigen::VectorXi::Constant(capacity - next, -9));
    EXPECT_EQ(cols.tail(capacity - next), Eigen::VectorXi::Constant(capacity - next, -9));
  }
}

TEST(Registration, KktStartIsReallocatedOnlyWhenItsLengthDiffers) {
  const ConstraintInterface constraint = ConstraintInterface(testing::make_field(2, 2));
  const SolverConcept& solver = constraint.model();
  Eigen::VectorXi rows(60), cols(60);
  auto register_all = [&](ConstraintBatchIndex& batch, int& next) {
    solver.register_kkt_entries(IntVectorView(rows.data(), 60), IntVectorView(cols.data(), 60),
                                next, 0, true, true, batch);
  };

  ConstraintBatchIndex batch = testing::make_batch(kMixed, false);
  batch.kktStart = Eigen::VectorXi::Constant(4, 99);
  const int* storage = batch.kktStart.data();
  int next = 0;
  register_all(batch, next);
  EXPECT_EQ(batch.kktStart.data(), storage);
  EXPECT_EQ(batch.kktStart, Eigen::Vector4i(0, 15, 30, 45));

  batch.kktStart = Eigen::VectorXi::Constant(7, 99);
  next = 0;
  register_all(batch, next);
  EXPECT_EQ(batch.kktStart, Eigen::Vector4i(0, 15, 30, 45));

  for (const int count : {0, -3}) {
    ConstraintBatchIndex empty = testing::make_batch({}, false);
    empty.count = count;
    empty.kktStart = Eigen::VectorXi::Constant(3, 99);
    next = 11;
    register_all(empty, next);
    EXPECT_EQ(next, 11);
    EXPECT_EQ(empty.kktStart.size(), 0);
    EXPECT_EQ(empty.kktStart.data(), nullptr);
  }
}

}  // namespace
}  // namespace kestrine
