// The optimiser's side of a constraint: evaluates a batch of constraint elements of one
// ConstraintInterface over several threads, the way the toolkit's solver does, and returns
// the constraint values, the adjoint gradient and the KKT values.
//
// Element l uses the variables inputIndex(l, 0..2) as its position and the constraint rows
// multiplierIndex(l, 0..2) (which are also the positions of its multipliers in L). The KKT
// matrix is [[H, J^T], [J, 0]] over n = X.size() variables and m constraint rows: the
// Hessian entry (v_j, v_k) and the Jacobian entry (n + c_i, v_j). Entries of different
// elements at the same (row, column) share one value slot and are summed there.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "asset/solver_types.h"
#include "asset/vector_function.h"

namespace ASSET {

enum class BatchOperation {
  Values,
  ValuesAdjointGradient,
  ValuesJacobian,
  ValuesAdjointGradientJacobian,
  ValuesAdjointGradientJacobianHessian
};

// "values", "values_adjoint_gradient", "values_jacobian", "values_adjoint_gradient_jacobian"
// or "values_adjoint_gradient_jacobian_hessian"; anything else throws std::invalid_argument
// "Unknown batch operation".
BatchOperation parse_batch_operation(const std::string& name);

struct BatchResult {
  Eigen::VectorXd FX;   // m constraint values; rows no element uses are 0
  Eigen::VectorXd AGX;  // n adjoint-gradient values, each element's summed into its variables
  // One per distinct KKT slot, in row-major order: its row, column and summed value. The
  // slots are those of every element's full entry layout, whatever the operation fills.
  Eigen::VectorXi rows, cols;
  Eigen::VectorXd values;
};

// A batch prepared once and evaluated any number of times: the elements split into
// contiguous chunks, one per thread, each with its own index record; the KKT entries
// registered (Jacobian and Hessian) and laid into a sparse pattern; one lock per variable
// used by more than one element.
//
// Element l writes its values and adjoint gradient into slices of its own (3 l .. 3 l + 2)
// of scratch vectors; after the threads have joined, the values are placed at the
// element's constraint rows and the adjoint gradients summed into its variables in element
// order, so FX and AGX do not depend on the number of threads. The KKT values are summed
// under the column locks in whichever order the threads reach a shared slot.
//
// With `contiguous` set, an element whose three variables (or constraint rows) are
// consecutive is flagged so, which changes how the constraint gathers them, not the result.
//
// Arguments are checked: both index matrices count x 3; variables in [0, variables);
// constraint rows non-negative, below `constraintRows` and distinct over the batch (a row
// is one element's output, and the unlocked Jacobian additions rely on no two elements
// sharing a Jacobian slot); threads at least 1; the constraint holds a model. Failures
// throw std::invalid_argument. One batch evaluates on one thread at a time (its KKT values
// are its own); any number of batches may share a constraint.
class ConstraintBatch {
 public:
  ConstraintBatch(const ConstraintInterface& constraint, int variables, int constraintRows,
                  const Eigen::MatrixXi& inputIndex, const Eigen::MatrixXi& multiplierIndex,
                  int threads, bool contiguous, bool unlockedJacobian);

  // X must hold `variables` values; for the operations with an adjoint gradient, L must
  // hold at least `constraintRows`. The first exception of a thread (in chunk order) is
  // rethrown after all threads have joined.
  BatchResult evaluate(const Eigen::VectorXd& X, const Eigen::VectorXd& L,
                       BatchOperation operation);

 private:
  void split_into_chunks(int threads, bool contiguous, bool unlockedJacobian);
  void register_entries();
  void make_column_locks();
  void run_chunks(const Eigen::VectorXd& X, const Eigen::VectorXd& L, BatchOperation operation,
                  Eigen::VectorXd& fxScratch, Eigen::VectorXd& agxScratch);

  ConstraintInterface constraint_;  // shares the caller's model
  int variables_;
  int constraintRows_;
  Eigen::MatrixXi inputIndex_;       // count x 3
  Eigen::MatrixXi multiplierIndex_;  // count x 3
  std::vector<ConstraintBatchIndex> chunks_;
  KKTMatrix kkt_;
  Eigen::VectorXi kktLocations_;
  Eigen::VectorXi columnLockIndex_;
  ColumnLocks columnLocks_;
};

// One evaluation of a fresh batch over max(L.size(), largest constraint row + 1) rows.
BatchResult evaluate_batch(const ConstraintInterface& constraint, const Eigen::VectorXd& X,
                           const Eigen::VectorXd& L, const Eigen::MatrixXi& inputIndex,
                           const Eigen::MatrixXi& multiplierIndex, BatchOperation operation,
                           int threads, bool contiguous, bool unlockedJacobian);

}  // namespace ASSET
