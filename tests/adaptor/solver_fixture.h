// Hand-made solver batches for the constraint operations: elements with chosen variables,
// constraint rows, contiguity flags and output slices, their KKT entries registered by the
// constraint itself, and the values each element should produce by the kernel's point
// routines.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "kestrine/adaptor/models.h"
#include "kestrine/potential.h"

namespace kestrine::testing {

// Positions 1 to 5 of the solver constraint operations.
enum class Position { Values = 1, AdjointGradient, Jacobian, AdjointGradientJacobian, Hessian };

inline bool writes_adjoint_gradient(Position p) {
  return p == Position::AdjointGradient || p == Position::AdjointGradientJacobian ||
         p == Position::Hessian;
}
inline bool scatters_jacobian(Position p) {
  return p == Position::Jacobian || p == Position::AdjointGradientJacobian ||
         p == Position::Hessian;
}

// The 15 entries of one element: a Hessian entry H(i, j) at (variable i, variable j) or a
// Jacobian entry J(i, j) at (constraint row i, variable j), column by column.
struct LayoutEntry {
  bool hessian;
  int i, j;
};
inline constexpr LayoutEntry kLayout[15] = {
    {true, 0, 0},  {true, 1, 0},  {true, 2, 0},  {false, 0, 0}, {false, 1, 0},
    {false, 2, 0}, {true, 1, 1},  {true, 2, 1},  {false, 0, 1}, {false, 1, 1},
    {false, 2, 1}, {true, 2, 2},  {false, 0, 2}, {false, 1, 2}, {false, 2, 2},
};

struct Element {
  std::array<int, 3> variables;
  int variablesContiguous;
  std::array<int, 3> rows;  // constraint rows = multiplier positions
  int rowsContiguous;
  int outputStart;
  int gradientStart;
};

ConstraintBatchIndex make_batch(const std::vector<Element>& elements, bool unlockedJacobian);

// The KKT value array of a batch registered with Jacobian and Hessian wanted: one slot per
// distinct (row, column), each entry's slot, and distinct starting values in every slot so
// that additions into a wrong slot show.
struct Kkt {
  KKTMatrix matrix;
  Eigen::VectorXi locations;
  std::vector<double> initial;

  Kkt(const ASSET::SolverConstraintSpec::Concept& solver, ConstraintBatchIndex& batch,
      int rowOffset, int dimension);
  std::vector<double> values() const {
    return std::vector<double>(matrix.valuePtr(), matrix.valuePtr() + matrix.nonZeros());
  }
};

// What one element gives at each position, from the kernel's point routines.
struct ElementResults {
  double value[3];            // position 1
  double f2[3], J2[9], g2[3];  // positions 2 to 4 (order-2 evaluation)
  double f3[3], J3[9], g3[3], H3[9];  // position 5 (order-3 evaluation)

  const double* f(Position p) const {
    return p == Position::Values ? value : p == Position::Hessian ? f3 : f2;
  }
  const double* g(Position p) const { return p == Position::Hessian ? g3 : g2; }
  const double* J(Position p) const { return p == Position::Hessian ? J3 : J2; }
};

ElementResults expected_results(const Harmonics& model, const double* position,
                                const double* lambda);

// The results of the first `count` elements of a batch, at the positions and multipliers
// they gather from X and L (consecutive from row 0 of their index column when flagged so).
std::vector<ElementResults> expected_batch_results(const Harmonics& model, const double* X,
                                                   const double* L,
                                                   const ConstraintBatchIndex& batch,
                                                   int count);

// KKT values after the first `complete` elements of the batch were scattered at `p`, each
// addition made as contribution + slot in element and layout order.
std::vector<double> expected_kkt(const Kkt& kkt, const ConstraintBatchIndex& batch,
                                 const std::vector<ElementResults>& results, Position p,
                                 int complete);

// Runs position p of `solver` on the batch.
void run(const ASSET::SolverConstraintSpec::Concept& solver, Position p, ConstVectorView X,
         ConstVectorView L, VectorView FX, VectorView AGX, Kkt& kkt,
         ConstIntVectorView columnLockIndex, ColumnLocks& locks,
         const ConstraintBatchIndex& batch);

}  // namespace kestrine::testing
