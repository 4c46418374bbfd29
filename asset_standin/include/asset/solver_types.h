// What the toolkit's optimiser hands a constraint when it evaluates a batch of elements.
#pragma once

#include <mutex>
#include <vector>

#include <Eigen/Core>
#include <Eigen/SparseCore>

#include "asset/views.h"

namespace ASSET {

// The optimiser's sparse KKT matrix. Constraints never change its structure; they add into
// its value array at the slots they were given when their entries were registered.
using KKTMatrix = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;

// One mutex per shared KKT column group; columnLockIndex maps a variable to its lock.
using ColumnLocks = std::vector<std::mutex>;

// Per-call index record of a batch of constraint elements. Element l uses the variables in
// column l of inputIndex and the constraint rows (= multiplier positions) in column l of
// multiplierIndex; a contiguity flag of 1 means the three indices are consecutive and only
// row 0 is authoritative for the gather.
struct ConstraintBatchIndex {
  int count = 0;
  bool unlockedJacobian = false;
  Eigen::MatrixXi inputIndex;
  Eigen::MatrixXi multiplierIndex;
  Eigen::VectorXi inputContiguous;
  Eigen::VectorXi multiplierContiguous;
  Eigen::VectorXi outputStart;
  Eigen::VectorXi adjointGradientStart;
  Eigen::VectorXi kktStart;  // first KKT entry number of each element, set at registration
  int threadIndex = 0;       // which worker runs this batch; informational
};

}  // namespace ASSET
