// The optimiser-side driver over a Harmonics constraint: values at the constraint rows,
// adjoint gradients summed into the variables, KKT slots shared between elements, the
// independence of the results from threads and contiguity flags, and its argument checks.
#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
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
using testing::ElementResults;
using testing::Position;

constexpr std::pair<BatchOperation, Position> kOperations[] = {
    {BatchOperation::Values, Position::Values},
    {BatchOperation::ValuesAdjointGradient, Position::AdjointGradient},
    {BatchOperation::ValuesJacobian, Position::Jacobian},
    {BatchOperation::ValuesAdjointGradientJacobian, Position::AdjointGradientJacobian},
    {BatchOperation::ValuesAdjointGradientJacobianHessian, Position::Hessian},
};

TEST(ParseBatchOperation, KnowsTheFiveNamesOnly) {
  const std::pair<const char*, BatchOperation> names[] = {
      {"values", BatchOperation::Values},
      {"values_adjoint_gradient", BatchOperation::ValuesAdjointGradient},
      {"values_jacobian", BatchOperation::ValuesJacobian},
      {"values_adjoint_gradient_jacobian", BatchOperation::ValuesAdjointGradientJacobian},
      {"values_adjoint_gradient_jacobian_hessian",
       BatchOperation::ValuesAdjointGradientJacobianHessian},
  };
  for (const auto& [name, operation] : names) EXPECT_EQ(ASSET::parse_batch_operation(name), operation);
  for (const char* name : {"", "Values", "values ", "hessian", "values_hessian"}) {
    SCOPED_TRACE(name);
    try {
      ASSET::parse_batch_operation(name);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Unknown batch operation");
    }
  }
}

// Ten variables shared among six elements; constraint rows consecutive for some elements
// and scattered for others, and L longer than the rows used.
class Driver : public ::testing::Test {
 protected:
  Driver() : X(10), L(20), inputIndex(6, 3), multiplierIndex(6, 3) {
    testing::Numbers numbers(5);
    for (int v = 0; v < X.size(); ++v) {
      X[v] = (numbers.uniform(0.0, 1.0) < 0.5 ? -1.0 : 1.0) * numbers.uniform(0.5, 1.5);
    }
    for (int r = 0; r < L.size(); ++r) L[r] = numbers.uniform(-2.0, 2.0);
    inputIndex << 0, 1, 2,  //
        4, 2, 7,            //
        7, 8, 9,            //
        2, 7, 4,            //
        9, 9, 1,            // a variable used twice by one element
        3, 4, 5;
    multiplierIndex << 0, 1, 2,  //
        3, 4, 5,                 //
        17, 6, 11,               //
        8, 9, 10,                //
        12, 7, 13,               //
        14, 15, 16;
  }

  struct Reference {
    Eigen::VectorXd FX, AGX;
    std::map<std::pair<int, int>, double> kkt;  // element order, layout order
  };

  Reference reference(Position p) const {
    Reference r{Eigen::VectorXd::Zero(L.size()), Eigen::VectorXd::Zero(X.size()), {}};
    const int offset = int(X.size());
    for (int l = 0; l < inputIndex.rows(); ++l) {
      double position[3], lambda[3];
      for (int k = 0; k < 3; ++k) {
        position[k] = X[inputIndex(l, k)];
        lambda[k] = L[multiplierIndex(l, k)];
      }
      const ElementResults e = testing::expected_results(field, position, lambda);
      for (int k = 0; k < 3; ++k) {
        r.FX[multiplierIndex(l, k)] = e.f(p)[k];
        if (testing::writes_adjoint_gradient(p)) {
          double& g = r.AGX[inputIndex(l, k)];
          g = g + e.g(p)[k];
        }
      }
      for (const auto& entry : testing::kLayout) {
        const int row = entry.hessian ? inputIndex(l, entry.i) : offset + multiplierIndex(l, entry.i);
        double& slot = r.kkt[{row, inputIndex(l, entry.j)}];
        const bool scattered =
            entry.hessian ? p == Position::Hessian : testing::scatters_jacobian(p);
        if (scattered) slot = (entry.hessian ? e.H3 : e.J(p))[entry.i + 3 * entry.j] + slot;
      }
    }
    return r;
  }

  Harmonics field = testing::make_field(7, 5);
  ConstraintInterface constraint = ConstraintInterface(Harmonics(field));
  Eigen::VectorXd X, L;
  Eigen::MatrixXi inputIndex, multiplierIndex;
};

TEST_F(Driver, ResultsMatchTheElementsInOrderWhateverTheThreadsAndFlags) {
  for (const auto& [operation, position] : kOperations) {
    const Reference expected = reference(position);
    for (const int threads : {1, 4}) {
      for (const bool contiguous : {false, true}) {
        for (const bool unlocked : {false, true}) {
          SCOPED_TRACE(::testing::Message() << "position " << int(position) << " threads "
                                            << threads << " contiguous " << contiguous
                                            << " unlocked " << unlocked);
          const BatchResult result =
              ASSET::evaluate_batch(constraint, X, L, inputIndex, multiplierIndex, operation,
                                    threads, contiguous, unlocked);
          EXPECT_EQ(bits(result.FX), bits(expected.FX));
          EXPECT_EQ(bits(result.AGX), bits(expected.AGX));
          ASSERT_EQ(result.values.size(), Eigen::Index(expected.kkt.size()));
          ASSERT_LT(expected.kkt.size(), 15u * inputIndex.rows()) << "no slot is shared";
          for (Eigen::Index s = 0; s < result.values.size(); ++s) {
            const auto slot = expected.kkt.find({result.rows[s], result.cols[s]});
            ASSERT_NE(slot, expected.kkt.end()) << "slot " << s << " is not an entry";
            // Shared slots summed by threads in another order differ by a rounding at most.
            if (threads == 1) {
              EXPECT_EQ(bits(result.values[s]), bits(slot->second));
            } else {
              EXPECT_NEAR(result.values[s], slot->second, 1e-15 * (1 + std::abs(slot->second)));
            }
          }
        }
      }
    }
  }
}

TEST_F(Driver, EmptyBatch) {
  const Eigen::MatrixXi none(0, 3);
  const BatchResult result = ASSET::evaluate_batch(
      constraint, X, L, none, none, BatchOperation::ValuesAdjointGradientJacobianHessian, 3,
      true, false);
  EXPECT_EQ(result.FX, Eigen::VectorXd::Zero(L.size()));
  EXPECT_EQ(result.AGX, Eigen::VectorXd::Zero(X.size()));
  EXPECT_EQ(result.values.size(), 0);
  EXPECT_EQ(result.rows.size(), 0);
}

TEST_F(Driver, FailureOnAWorkerThreadReachesTheCaller) {
  X.segment(7, 3).setZero();  // element 2 sits at the origin
  for (const int threads : {1, 3}) {
    try {
      ASSET::evaluate_batch(constraint, X, L, inputIndex, multiplierIndex,
                            BatchOperation::ValuesJacobian, threads, true, false);
      ADD_FAILURE() << "the origin was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "Non-finite or zero harmonic radius");
    }
  }
}

TEST_F(Driver, RefusesInconsistentArguments) {
  struct Case {
    const char* message;
    Eigen::MatrixXi inputs, multipliers;
    Eigen::Index multiplierCount;
    int threads;
  };
  Eigen::MatrixXi negativeVariable = inputIndex, tooHighVariable = inputIndex;
  negativeVariable(3, 1) = -1;
  tooHighVariable(5, 2) = 10;
  Eigen::MatrixXi negativeRow = multiplierIndex, repeatedRow = multiplierIndex;
  negativeRow(1, 0) = -2;
  repeatedRow(4, 2) = 3;
  const Case cases[] = {
      {"Index matrices must both be count x 3", inputIndex.leftCols(2), multiplierIndex, 20, 1},
      {"Index matrices must both be count x 3", inputIndex, multiplierIndex.topRows(5), 20, 1},
      {"Variable index out of range", negativeVariable, multiplierIndex, 20, 1},
      {"Variable index out of range", tooHighVariable, multiplierIndex, 20, 1},
      {"Constraint row out of range", inputIndex, negativeRow, 20, 1},
      {"Constraint rows must be distinct", inputIndex, repeatedRow, 20, 1},
      {"Thread count must be positive", inputIndex, multiplierIndex, 20, 0},
      {"Multiplier vector shorter than the constraint rows", inputIndex, multiplierIndex, 10, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      ASSET::evaluate_batch(constraint, X, L.head(c.multiplierCount), c.inputs, c.multipliers,
                            BatchOperation::ValuesAdjointGradient, c.threads, false, false);
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  try {
    ASSET::evaluate_batch(ConstraintInterface(), X, L, inputIndex, multiplierIndex,
                          BatchOperation::Values, 1, false, false);
    ADD_FAILURE() << "accepted a constraint without a model";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Attempting to evaluate null constraint");
  }
}

}  // namespace
}  // namespace kestrine
