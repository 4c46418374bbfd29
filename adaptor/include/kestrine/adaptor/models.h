// A Harmonics gravity model as a first-class toolkit function.
//
// The toolkit's model layers reach a functor through FunctionOperations<Functor>; the
// specialisation below is this library's whole answer to it: the sizes and properties are
// defined here, the evaluations and the input domain in models.cpp, the solver batch
// operations in solver_ops.cpp, the dense matrix operations in dense_ops.cpp.
//
// The function model (behind every GenericFunction made from a Harmonics) offers the dense
// function operations, the solver constraint operations, its sizes, and copies of itself
// into a new constraint or function model. The constraint model (made by the toolkit when
// it asks a function for a ConstraintInterface) offers the solver constraint operations,
// the sizes and copies into a new constraint model. Each model owns its Harmonics; copies
// of a function or constraint object share the model, copies *into* a target deep-copy it.
#pragma once

#include "kestrine/adaptor/toolkit.h"
#include "kestrine/harmonics.h"

namespace ASSET {

template <>
struct FunctionOperations<kestrine::Harmonics> {
  using Harmonics = kestrine::Harmonics;

  // ---- Sizes and properties --------------------------------------------------------------

  // The position (x, y, z) in, the acceleration out; four-lane forms offered.
  static int input_rows(const Harmonics&) { return 3; }
  static int output_rows(const Harmonics&) { return 3; }
  static bool is_vectorizable(const Harmonics&) { return true; }

  // One block of inputs, (start 0, length 3): the field depends on all its inputs.
  static DomainMatrix input_domain(const Harmonics&);
  static bool is_linear(const Harmonics&) { return false; }
  // The toolkit's option flag selects nothing in this function: every evaluation is the
  // same with it set or not, so it is accepted and not kept.
  static void set_option_flag(Harmonics&, bool) {}

  // ---- Evaluations (models.cpp) ----------------------------------------------------------
  //
  // Value; value and Jacobian; value, Jacobian, adjoint gradient J^T lambda and adjoint
  // Hessian d^2 (lambda . f) / dx^2. Outputs are assigned, never accumulated; only the 3 or
  // 3 x 3 places of each view are written (matrix views by their outer stride). In the
  // four-lane forms every number is a packet and lane l of every output is the single-input
  // result for lane l of the inputs, bit for bit.
  //
  // A position with x x + y y + z z not positive and finite throws std::invalid_argument
  // "Non-finite or zero harmonic radius": the single-input forms before writing anything,
  // the four-lane forms after storing the lanes before the refused one (the refused lane and
  // those after it keep their contents).
  static void compute_lanes(const Harmonics& model, ConstPacketVectorView x, PacketVectorView fx);
  static void compute(const Harmonics& model, ConstVectorView x, VectorView fx);
  static void compute_jacobian_lanes(const Harmonics& model, ConstPacketVectorView x,
                                     PacketVectorView fx, PacketMatrixView jx);
  static void compute_jacobian(const Harmonics& model, ConstVectorView x, VectorView fx,
                               MatrixView jx);
  static void compute_jacobian_adjointgradient_adjointhessian_lanes(
      const Harmonics& model, ConstPacketVectorView x, PacketVectorView fx, PacketMatrixView jx,
      PacketVectorView gx, PacketMatrixView hx, ConstPacketVectorView lambda);
  static void compute_jacobian_adjointgradient_adjointhessian(const Harmonics& model,
                                                              ConstVectorView x, VectorView fx,
                                                              MatrixView jx, VectorView gx,
                                                              MatrixView hx,
                                                              ConstVectorView lambda);

  // ---- Dense matrix operations (dense_ops.cpp) -------------------------------------------
  //
  // Run by the toolkit through a function object's own code; they read nothing but their
  // arguments. Element-wise: scale (target = s target), subtract (target = target - source),
  // add (target = source + target), assign (target = source).
  //
  // Products sum each element over the inner index in increasing order, terms rounded then
  // added, the same on every processor; as Eigen's two routes do, the sum starts from the
  // first term when the inner dimension is positive and inner + target rows + target
  // columns < 20, and from +0 otherwise (which shows only in the sign of a zero). The *_noalias
  // products write straight into `target`, which must share no storage with `left` or
  // `right`. The other three form the product in a temporary first, so `target` may alias
  // either operand; they throw std::bad_alloc when the temporary cannot be had, and target
  // is then unchanged. An inner dimension of 0 leaves `target` unchanged, except that the
  // two assigning products set it to zero.
  static void scale(const Harmonics&, MatrixView target, double s);
  static void subtract(const Harmonics&, MatrixView target, ConstMatrixView source);
  static void add(const Harmonics&, MatrixView target, ConstMatrixView source);
  static void assign(const Harmonics&, MatrixView target, ConstMatrixView source);
  static void subtract_product_noalias(const Harmonics&, MatrixView target, ConstMatrixView left,
                                       ConstMatrixView right);
  static void add_product_noalias(const Harmonics&, MatrixView target, ConstMatrixView left,
                                  ConstMatrixView right);
  static void assign_product_noalias(const Harmonics&, MatrixView target, ConstMatrixView left,
                                     ConstMatrixView right);
  static void subtract_product(const Harmonics&, MatrixView target, ConstMatrixView left,
                               ConstMatrixView right);
  static void add_product(const Harmonics&, MatrixView target, ConstMatrixView left,
                          ConstMatrixView right);
  static void assign_product(const Harmonics&, MatrixView target, ConstMatrixView left,
                             ConstMatrixView right);

  // ---- Solver constraint operations (solver_ops.cpp) -------------------------------------
  //
  // An element is one use of the function in the optimisation problem: three variables form
  // the position (x, y, z), three constraint rows receive the acceleration. Element l reads
  // its variables and multipliers through column l of the batch's index matrices (three
  // consecutive ones from row 0 when its contiguity flag is 1), writes its values at
  // FX[outputStart[l] ..] and its adjoint gradient at AGX[adjointGradientStart[l] ..]
  // (assigned, never accumulated), and adds its derivatives into the KKT values at the slots
  // kktLocations[kktStart[l] + offset].
  //
  // Entry layout of one element, offsets 0 to 14, column by column over its variables
  // (vx, vy, vz), with H the adjoint Hessian, J the Jacobian, c0..c2 its constraint rows and
  // o the row offset given at registration:
  //
  //   column vx:  0 H(0,0)  1 H(1,0)  2 H(2,0)  3 J(0,0)  4 J(1,0)  5 J(2,0)
  //   column vy:  6 H(1,1)  7 H(2,1)            8 J(0,1)  9 J(1,1) 10 J(2,1)
  //   column vz: 11 H(2,2)                     12 J(0,2) 13 J(1,2) 14 J(2,2)
  //
  // Hessian entry H(j,k) sits at (row v_j, column v_k); Jacobian entry J(i,j) at
  // (row o + c_i, column v_j). The scatters always address this full layout; solver_ops.cpp
  // derives the registration order and the scatter offsets from one description of it.
  //
  // Elements run in order in the calling thread. A refused position (std::invalid_argument
  // "Non-finite or zero harmonic radius") leaves the elements before it complete, its own
  // FX (and AGX) slice zero, the later elements untouched and no lock held. KKT additions
  // into a variable's column are made under lock columnLockIndex[variable] unless that is -1;
  // at most one lock is held at any time. Indices, offsets and lock numbers are used
  // without range checks.

  static void batch_values(const Harmonics& model, ConstVectorView X, VectorView FX,
                           const ConstraintBatchIndex& batch);
  // The adjoint gradient lambda . J here is three rounded products and two rounded sums,
  // (l0 J(0,j) + l1 J(1,j)) + l2 J(2,j), from the Jacobian of the order-2 evaluation.
  static void batch_values_adjoint_gradient(const Harmonics& model, ConstVectorView X,
                                            ConstVectorView L, VectorView FX, VectorView AGX,
                                            const ConstraintBatchIndex& batch);
  // The Jacobian scatter locks a column only when batch.unlockedJacobian is false.
  static void batch_values_jacobian(const Harmonics& model, ConstVectorView X, VectorView FX,
                                    KKTMatrix& kkt, ConstIntVectorView kktLocations,
                                    ConstIntVectorView columnLockIndex, ColumnLocks& columnLocks,
                                    const ConstraintBatchIndex& batch);
  // The adjoint gradient as in batch_values_adjoint_gradient, the Jacobian scatter as in
  // batch_values_jacobian.
  static void batch_values_adjoint_gradient_jacobian(
      const Harmonics& model, ConstVectorView X, ConstVectorView L, VectorView FX, VectorView AGX,
      KKTMatrix& kkt, ConstIntVectorView kktLocations, ConstIntVectorView columnLockIndex,
      ColumnLocks& columnLocks, const ConstraintBatchIndex& batch);
  // Values, Jacobian, adjoint gradient and adjoint Hessian from one order-3 evaluation; the
  // adjoint gradient is the evaluation's own (formed with fused multiply-adds). Each column
  // is locked for its Hessian entries whatever batch.unlockedJacobian says; with
  // unlockedJacobian the lock is dropped before the column's Jacobian entries.
  static void batch_values_adjoint_gradient_jacobian_hessian(
      const Harmonics& model, ConstVectorView X, ConstVectorView L, VectorView FX, VectorView AGX,
      KKTMatrix& kkt, ConstIntVectorView kktLocations, ConstIntVectorView columnLockIndex,
      ColumnLocks& columnLocks, const ConstraintBatchIndex& batch);
  // Appends every element's entries (row, column) at kktRows/kktCols[nextEntry ..], sets
  // batch.kktStart[l] to its first entry number and advances nextEntry. With both kinds
  // wanted the entries follow the layout above; with the Hessian only, its six entries in
  // layout order; with the Jacobian only, its nine entries column by column. kktStart is
  // given fresh zeroed storage when its length differs from batch.count (none when the count
  // is not positive); std::bad_alloc when that storage cannot be had, leaving it empty.
  static void register_kkt_entries(const Harmonics&, IntVectorView kktRows, IntVectorView kktCols,
                                   int& nextEntry, int rowOffset, bool jacobian, bool hessian,
                                   ConstraintBatchIndex& batch);
  // Entries one element registers: 9 for the whole Jacobian, 6 for the lower triangle of the
  // symmetric Hessian.
  static int kkt_entry_count(const Harmonics&, bool jacobian, bool hessian) {
    return 9 * jacobian + 6 * hessian;
  }
};

}  // namespace ASSET

namespace kestrine {

// The complete model types over a held Harmonics; the toolkit's objects point at their
// joint concepts.
using FunctionModel = FunctionHolder::ModelOf<Harmonics>;
using ConstraintModel = ConstraintInterface::ModelOf<Harmonics>;

}  // namespace kestrine
