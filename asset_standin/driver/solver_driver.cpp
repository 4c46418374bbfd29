/*
 * Evaluates a batch of three-variable, three-row constraint elements on several threads and
 * gathers the outcome into dense vectors and a list of sparse KKT entries. Construction does the
 * work that depends on the indices alone: it validates them, cuts the elements into chunks, builds
 * the sparse pattern with a value slot per entry, and hands out column locks. Evaluation then
 * zeroes the values, runs one thread per chunk and gathers the results in the calling thread.
 * Chunks write FX and AGX into disjoint scratch slices, while the KKT values and the locks are
 * shared between them. The order in the constructor matters, because registration fills in the
 * chunks that the split created.
 */
#include "asset/solver_driver.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <stdexcept>
#include <thread>

namespace ASSET {

namespace {

// Held in 64 bits so that sums and sizes are compared with it before they are narrowed to int.
constexpr std::int64_t kIntMax = std::numeric_limits<int>::max();

void require(bool condition, const char* message) {
  if (!condition) throw std::invalid_argument(message);
}

// True for the three operations that produce an adjoint gradient. evaluate uses it both to demand
// a long enough L and to decide whether AGX is gathered.
bool uses_multipliers(BatchOperation operation) {
  return operation != BatchOperation::Values && operation != BatchOperation::ValuesJacobian;
}

// Whether row l of a count x 3 index matrix holds three consecutive indices.
bool consecutive(const Eigen::MatrixXi& index, Index l) {
  // Widened first, so first + 1 and first + 2 cannot overflow for an index near the int limit.
  const std::int64_t first = index(l, 0);
  return index(l, 1) == first + 1 && index(l, 2) == first + 2;
}

// The order of the checks matters: the sign of constraintRows is settled before it sizes a vector,
// and the row range before a row subscripts that vector.
void check_indices(const Eigen::MatrixXi& inputIndex, const Eigen::MatrixXi& multiplierIndex,
                   int variables, int constraintRows) {
  require(inputIndex.cols() == 3 && multiplierIndex.cols() == 3 &&
              inputIndex.rows() == multiplierIndex.rows(),
          "Index matrices must both be count x 3");
  // The KKT matrix has the variables first and the constraint rows after them, so the sum is its
  // dimension. 2147483647 variables and one row would each fit an int, but their sum is refused.
  require(variables >= 0 && constraintRows >= 0 &&
              std::int64_t(variables) + constraintRows <= kIntMax,
          "KKT dimension out of range");
  // Repeats are allowed here: elements may share a variable, and one element may name the same
  // variable twice.
  require((inputIndex.array() >= 0).all() && (inputIndex.array() < variables).all(),
          "Variable index out of range");
  require((multiplierIndex.array() >= 0).all() &&
              (multiplierIndex.array() < constraintRows).all(),
          "Constraint row out of range");
  // Distinct rows let evaluate assign FX instead of adding to it. They also put the Jacobian
  // entries of different elements into different KKT rows, hence different value slots, even where
  // the elements share a column.
  std::vector<bool> used(constraintRows, false);
  for (Index i = 0; i < multiplierIndex.size(); ++i) {
    const int row = multiplierIndex.data()[i];
    require(!used[row], "Constraint rows must be distinct");
    used[row] = true;
  }
}

// The views and shared solver state every chunk works on.
struct Arguments {
  // These views do not own their data. The vectors behind them must live until every worker is
  // joined, which run_chunks ensures before it returns.
  ConstVectorView X;
  ConstVectorView L;
  VectorView FX;
  VectorView AGX;
  KKTMatrix& kkt;
  ConstIntVectorView kktLocations;
  ConstIntVectorView columnLockIndex;
  ColumnLocks& columnLocks;
};

// Passes each operation just the arguments it takes. The forms given the KKT matrix add to its
// values, so these must have been zeroed beforehand.
void run_operation(const SolverConstraintSpec::Concept& ops, BatchOperation operation,
                   const Arguments& a, const ConstraintBatchIndex& batch) {
  switch (operation) {
    case BatchOperation::Values:
      ops.batch_values(a.X, a.FX, batch);
      return;
    case BatchOperation::ValuesAdjointGradient:
      ops.batch_values_adjoint_gradient(a.X, a.L, a.FX, a.AGX, batch);
      return;
    case BatchOperation::ValuesJacobian:
      ops.batch_values_jacobian(a.X, a.FX, a.kkt, a.kktLocations, a.columnLockIndex,
                                a.columnLocks, batch);
      return;
    case BatchOperation::ValuesAdjointGradientJacobian:
      ops.batch_values_adjoint_gradient_jacobian(a.X, a.L, a.FX, a.AGX, a.kkt, a.kktLocations,
                                                 a.columnLockIndex, a.columnLocks, batch);
      return;
    case BatchOperation::ValuesAdjointGradientJacobianHessian:
      ops.batch_values_adjoint_gradient_jacobian_hessian(a.X, a.L, a.FX, a.AGX, a.kkt,
                                                         a.kktLocations, a.columnLockIndex,
                                                         a.columnLocks, batch);
      return;
  }
}

}  // namespace

// The match is exact and case-sensitive; a name outside the table throws std::invalid_argument.
BatchOperation parse_batch_operation(const std::string& name) {
  static const std::pair<const char*, BatchOperation> kNames[] = {
      {"values", BatchOperation::Values},
      {"values_adjoint_gradient", BatchOperation::ValuesAdjointGradient},
      {"values_jacobian", BatchOperation::ValuesJacobian},
      {"values_adjoint_gradient_jacobian", BatchOperation::ValuesAdjointGradientJacobian},
      {"values_adjoint_gradient_jacobian_hessian",
       BatchOperation::ValuesAdjointGradientJacobianHessian},
  };
  for (const auto& [text, operation] : kNames) {
    if (name == text) return operation;
  }
  throw std::invalid_argument("Unknown batch operation");
}

ConstraintBatch::ConstraintBatch(const ConstraintInterface& constraint, int variables,
                                 int constraintRows, const Eigen::MatrixXi& inputIndex,
                                 const Eigen::MatrixXi& multiplierIndex, int threads,
                                 bool contiguous, bool unlockedJacobian)
    : constraint_(constraint),
      variables_(variables),
      constraintRows_(constraintRows),
      inputIndex_(inputIndex),
      multiplierIndex_(multiplierIndex) {
  // Comes first because the later steps call model().
  require(constraint_.has_model(), "Attempting to evaluate null constraint");
  require(threads >= 1, "Thread count must be positive");
  check_indices(inputIndex_, multiplierIndex_, variables_, constraintRows_);
  // The bound keeps both entry numbers and the starts 3 * l within int. With 15 entries per
  // element it allows 2147483647 / 15 = 143165576 elements; the floor of 3 covers the starts when
  // fewer entries are registered, and avoids a division by zero.
  const int entries = constraint_.model().kkt_entry_count(true, true);
  require(inputIndex_.rows() <= kIntMax / std::max(entries, 3), "Too many elements");
  split_into_chunks(threads, contiguous, unlockedJacobian);
  register_entries();
  make_column_locks();
}

// Chunk c takes the elements [c count / t, (c + 1) count / t); there are no more chunks
// than elements (and one, empty, for an empty batch).
void ConstraintBatch::split_into_chunks(int threads, bool contiguous, bool unlockedJacobian) {
  const std::int64_t count = inputIndex_.rows();
  // For 10 elements and 4 threads the chunks start at 0, 2, 5 and 7 and hold 2, 3, 2 and 3
  // elements, so sizes differ by at most one.
  const std::int64_t chunks = std::max<std::int64_t>(1, std::min<std::int64_t>(threads, count));
  chunks_.resize(chunks);
  for (std::int64_t c = 0; c < chunks; ++c) {
    const Index first = c * count / chunks;
    const Index n = (c + 1) * count / chunks - first;
    ConstraintBatchIndex& batch = chunks_[c];
    batch.count = int(n);
    batch.unlockedJacobian = unlockedJacobian;
    batch.threadIndex = int(c);
    // Transposed to 3 x n, since the batch operations read element l from column l.
    batch.inputIndex = inputIndex_.middleRows(first, n).transpose();
    batch.multiplierIndex = multiplierIndex_.middleRows(first, n).transpose();
    batch.inputContiguous.resize(n);
    batch.multiplierContiguous.resize(n);
    batch.outputStart.resize(n);
    batch.adjointGradientStart.resize(n);
    for (Index l = 0; l < n; ++l) {
      batch.inputContiguous[l] = contiguous && consecutive(inputIndex_, first + l);
      batch.multiplierContiguous[l] = contiguous && consecutive(multiplierIndex_, first + l);
      // Starts count over the whole batch, not the chunk: the first element of a chunk beginning
      // at element 5 writes at 15 to 17. The slices of different chunks are therefore disjoint and
      // need no lock.
      batch.outputStart[l] = batch.adjointGradientStart[l] = int(3 * (first + l));
    }
  }
}

// Every element's Jacobian and Hessian entries, the sparse pattern of their distinct
// (row, column) pairs, and the value slot of each entry in it.
void ConstraintBatch::register_entries() {
  const SolverConstraintSpec::Concept& ops = constraint_.model();
  const Index entries = inputIndex_.rows() * ops.kkt_entry_count(true, true);
  Eigen::VectorXi rows(entries), cols(entries);
  // Runs on through all chunks, so each kktStart is a position in the one kktLocations_ array that
  // the chunks share.
  int next = 0;
  for (ConstraintBatchIndex& batch : chunks_) {
    ops.register_kkt_entries(IntVectorView(rows.data(), entries),
                             IntVectorView(cols.data(), entries), next, variables_, true, true,
                             batch);
  }
  // With too few entries, the tail of rows and cols would be uninitialised and would corrupt the
  // pattern.
  if (next != entries) throw std::logic_error("Constraint registered an unexpected number of KKT entries");

  std::vector<Eigen::Triplet<double, int>> pattern;
  pattern.reserve(entries);
  for (Index e = 0; e < entries; ++e) pattern.emplace_back(rows[e], cols[e], 0.0);
  const int dimension = variables_ + constraintRows_;
  kkt_.resize(dimension, dimension);
  // Triplets with equal (row, column) merge into one stored entry, and their zero values are kept
  // as explicit entries.
  kkt_.setFromTriplets(pattern.begin(), pattern.end());
  kkt_.makeCompressed();
  kktLocations_.resize(entries);
  for (Index e = 0; e < entries; ++e) {
    // The entry exists already, so coeffRef finds it without inserting and the value array stays
    // put. Elements sharing a Hessian position get the same slot, where their contributions add
    // up.
    kktLocations_[e] = int(&kkt_.coeffRef(rows[e], cols[e]) - kkt_.valuePtr());
  }
}

// A lock for every variable that more than one element uses; the column of a variable of
// a single element is only ever added to by that element's thread.
void ConstraintBatch::make_column_locks() {
  std::vector<int> users(variables_, 0);
  for (Index l = 0; l < inputIndex_.rows(); ++l) {
    for (int k = 0; k < 3; ++k) {
      const int v = inputIndex_(l, k);
      // Counts an element once per variable: for variables (4, 7, 4) the third is a repeat of the
      // first, so users[4] grows by one only.
      const bool repeated = (k > 0 && inputIndex_(l, 0) == v) || (k > 1 && inputIndex_(l, 1) == v);
      if (!repeated) ++users[v];
    }
  }
  columnLockIndex_.setConstant(variables_, -1);
  int locks = 0;
  for (int v = 0; v < variables_; ++v) {
    // Locks are numbered without gaps: user counts 1, 2, 0, 3 give lock indices -1, 0, -1, 1 and
    // two locks.
    if (users[v] > 1) columnLockIndex_[v] = locks++;
  }
  columnLocks_ = ColumnLocks(locks);
}

void ConstraintBatch::run_chunks(const Eigen::VectorXd& X, const Eigen::VectorXd& L,
                                 BatchOperation operation, Eigen::VectorXd& fxScratch,
                                 Eigen::VectorXd& agxScratch) {
  const Arguments arguments{ConstVectorView(X.data(), X.size()),
                            ConstVectorView(L.data(), L.size()),
                            VectorView(fxScratch.data(), fxScratch.size()),
                            VectorView(agxScratch.data(), agxScratch.size()),
                            kkt_,
                            ConstIntVectorView(kktLocations_.data(), kktLocations_.size()),
                            ConstIntVectorView(columnLockIndex_.data(), columnLockIndex_.size()),
                            columnLocks_};
  const SolverConstraintSpec::Concept& ops = constraint_.model();
  // One slot per chunk, written by that chunk's thread alone and read after the join, so no lock
  // is needed.
  std::vector<std::exception_ptr> errors(chunks_.size());
  auto work = [&](std::size_t c) {
    // An exception that left the thread function would call std::terminate, so it is stored for
    // the calling thread.
    try {
      run_operation(ops, operation, arguments, chunks_[c]);
    } catch (...) {
      errors[c] = std::current_exception();
    }
  };

  std::vector<std::thread> workers;
  workers.reserve(chunks_.size());
  auto join_all = [&] {
    for (std::thread& worker : workers) worker.join();
  };
  // If a thread cannot be started, those already running must still be joined: they refer to
  // locals of this function, and destroying a joinable std::thread terminates the program.
  try {
    for (std::size_t c = 0; c < chunks_.size(); ++c) workers.emplace_back(work, c);
  } catch (...) {
    join_all();
    throw;
  }
  join_all();
  // Chunk order decides which error is reported, whatever order the threads failed in.
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

// May be called repeatedly on one object, but calls must not overlap, because they share kkt_ and
// the column locks.
BatchResult ConstraintBatch::evaluate(const Eigen::VectorXd& X, const Eigen::VectorXd& L,
                                      BatchOperation operation) {
  require(X.size() == variables_, "Variable vector does not match the batch");
  require(!uses_multipliers(operation) || L.size() >= constraintRows_,
          "Multiplier vector shorter than the constraint rows");
  // Clears the values and keeps the pattern, so the stored slots stay valid. Entries the chosen
  // operation does not write are returned as zero.
  std::fill(kkt_.valuePtr(), kkt_.valuePtr() + kkt_.nonZeros(), 0.0);
  const Index count = inputIndex_.rows();
  Eigen::VectorXd fxScratch = Eigen::VectorXd::Zero(3 * count);
  Eigen::VectorXd agxScratch = Eigen::VectorXd::Zero(3 * count);
  run_chunks(X, L, operation, fxScratch, agxScratch);

  BatchResult result;
  result.FX.setZero(constraintRows_);
  result.AGX.setZero(variables_);
  for (Index l = 0; l < count; ++l) {
    for (int k = 0; k < 3; ++k) {
      // Rows no element names stay zero.
      result.FX[multiplierIndex_(l, k)] = fxScratch[3 * l + k];
      if (uses_multipliers(operation)) {
        double& gradient = result.AGX[inputIndex_(l, k)];
        // Added up in element order after the join, so the rounding of a shared variable's sum
        // does not depend on the number of threads.
        gradient = gradient + agxScratch[3 * l + k];
      }
    }
  }
  const Index slots = kkt_.nonZeros();
  result.rows.resize(slots);
  result.cols.resize(slots);
  result.values = Eigen::Map<const Eigen::VectorXd>(kkt_.valuePtr(), slots);
  for (int row = 0; row < kkt_.outerSize(); ++row) {
    // The outer index is the row: outer pointers 0, 2, 2, 5 give slots 0 and 1 to row 0, none to
    // row 1 and slots 2 to 4 to row 2.
    for (int p = kkt_.outerIndexPtr()[row]; p < kkt_.outerIndexPtr()[row + 1]; ++p) {
      result.rows[p] = row;
      result.cols[p] = kkt_.innerIndexPtr()[p];
    }
  }
  return result;
}

BatchResult evaluate_batch(const ConstraintInterface& constraint, const Eigen::VectorXd& X,
                           const Eigen::VectorXd& L, const Eigen::MatrixXi& inputIndex,
                           const Eigen::MatrixXi& multiplierIndex, BatchOperation operation,
                           int threads, bool contiguous, bool unlockedJacobian) {
  // maxCoeff needs at least one coefficient, so an empty matrix is given -1, which makes zero
  // rows.
  const std::int64_t highestRow =
      multiplierIndex.size() == 0 ? -1 : std::int64_t(multiplierIndex.maxCoeff());
  // With 4 multipliers and highest row 5 there are 6 rows. The operations that use multipliers
  // then refuse the short L, while the other two proceed.
  const std::int64_t rows = std::max<std::int64_t>(L.size(), highestRow + 1);
  require(X.size() <= kIntMax && rows <= kIntMax, "KKT dimension out of range");
  ConstraintBatch batch(constraint, int(X.size()), int(rows), inputIndex, multiplierIndex,
                        threads, contiguous, unlockedJacobian);
  return batch.evaluate(X, L, operation);
}

}  // namespace ASSET
