// A Harmonics gravity model as a first-class toolkit function: the answers and effects the
// toolkit's model layers forward to, and the two model types built over a held Harmonics.
//
// The function model (behind every GenericFunction made from a Harmonics) offers the dense
// function operations, the solver constraint operations, its sizes, and copies of itself
// into a new constraint or function model. The constraint model (made by the toolkit when
// it asks a function for a ConstraintInterface) offers the solver constraint operations,
// the sizes and copies into a new constraint model. Each model owns its Harmonics; copies
// of a function or constraint object share the model, copies *into* a target deep-copy it.
#pragma once

#include <string>

#include "adaptor/toolkit.h"
#include "kernel/harmonics.h"

namespace ASSET {

template <>
struct FunctionOperations<kestrine::Harmonics> {
  using Harmonics = kestrine::Harmonics;

  // Sizes: the position (x, y, z) in, the acceleration out; four-lane forms offered.
  static int input_rows(const Harmonics&) { return 3; }
  static int output_rows(const Harmonics&) { return 3; }
  static bool is_vectorizable(const Harmonics&) { return true; }

  // One block of inputs, (start 0, length 3): the field depends on all its inputs.
  static DomainMatrix input_domain(const Harmonics&);
  static bool is_linear(const Harmonics&) { return false; }
  // Stored for the toolkit; no computation reads it.
  static void set_option_flag(Harmonics& model, bool flag) { model.set_option_flag(flag); }

  // Value, Jacobian and adjoint forms; outputs are assigned. A position with x x + y y + z z
  // not positive and finite throws std::invalid_argument "Non-finite or zero harmonic
  // radius": the single-input forms before writing anything, the four-lane forms after
  // storing the lanes before the refused one.
  static void compute_lanes(const Harmonics& model, ConstPacketVectorView x,
                            PacketVectorView fx);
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

  // Dense matrix operations; they do not read the model (see adaptor/dense_ops.h).
  static void scale(const Harmonics&, MatrixView target, double s);
  static void subtract(const Harmonics&, MatrixView target, ConstMatrixView source);
  static void add(const Harmonics&, MatrixView target, ConstMatrixView source);
  static void assign(const Harmonics&, MatrixView target, ConstMatrixView source);
  static void subtract_product_noalias(const Harmonics&, MatrixView target,
                                       ConstMatrixView left, ConstMatrixView right);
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

  // Solver constraint operations (see adaptor/solver_ops.h).
  static void batch_values(const Harmonics& model, ConstVectorView X, VectorView FX,
                           const ConstraintBatchIndex& batch);
  static void batch_values_adjoint_gradient(const Harmonics& model, ConstVectorView X,
                                            ConstVectorView L, VectorView FX, VectorView AGX,
                                            const ConstraintBatchIndex& batch);
  static void batch_values_jacobian(const Harmonics& model, ConstVectorView X, VectorView FX,
                                    KKTMatrix& kkt, ConstIntVectorView kktLocations,
                                    ConstIntVectorView columnLockIndex,
                                    ColumnLocks& columnLocks,
                                    const ConstraintBatchIndex& batch);
  static void batch_values_adjoint_gradient_jacobian(
      const Harmonics& model, ConstVectorView X, ConstVectorView L, VectorView FX,
      VectorView AGX, KKTMatrix& kkt, ConstIntVectorView kktLocations,
      ConstIntVectorView columnLockIndex, ColumnLocks& columnLocks,
      const ConstraintBatchIndex& batch);
  static void batch_values_adjoint_gradient_jacobian_hessian(
      const Harmonics& model, ConstVectorView X, ConstVectorView L, VectorView FX,
      VectorView AGX, KKTMatrix& kkt, ConstIntVectorView kktLocations,
      ConstIntVectorView columnLockIndex, ColumnLocks& columnLocks,
      const ConstraintBatchIndex& batch);
  static void register_kkt_entries(const Harmonics&, IntVectorView kktRows,
                                   IntVectorView kktCols, int& nextEntry, int rowOffset,
                                   bool jacobian, bool hessian, ConstraintBatchIndex& batch);
  static int kkt_entry_count(const Harmonics&, bool jacobian, bool hessian);
};

}  // namespace ASSET

namespace kestrine {

// The complete model types over a held Harmonics; the toolkit's objects point at their
// joint concepts.
using FunctionModel = FunctionHolder::ModelOf<Harmonics>;
using ConstraintModel = ConstraintInterface::ModelOf<Harmonics>;

// A new function object over a new model that takes the value's coefficient blocks.
GenericFunction make_function(Harmonics&& model);
// A new constraint object over a new model that takes the value's coefficient blocks.
ConstraintInterface make_constraint(Harmonics&& model);

}  // namespace kestrine
