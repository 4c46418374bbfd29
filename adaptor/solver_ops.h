// The gravity function as a constraint of the toolkit's optimiser: batched evaluation of
// constraint elements, registration of their KKT entries, and the scatter of their
// Jacobians and adjoint Hessians into the shared KKT matrix.
//
// An element is one use of the function in the optimisation problem: three variables form
// the position (x, y, z), three constraint rows receive the acceleration. Element l reads
// its variables and multipliers through column l of the batch's index matrices, writes its
// values at FX[outputStart[l] ..] and its adjoint gradient at AGX[adjointGradientStart[l] ..]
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
// (row o + c_i, column v_j). The scatters always address this full layout.
//
// Elements run in order in the calling thread. A refused position (std::invalid_argument
// "Non-finite or zero harmonic radius") leaves the elements before it complete, its own
// FX (and AGX) slice zero, the later elements untouched and no lock held. KKT additions
// into a variable's column are made under lock columnLockIndex[variable] unless that is -1;
// at most one lock is held at any time.
#pragma once

#include "adaptor/toolkit.h"
#include "kernel/harmonics.h"

namespace kestrine {

void batch_values(const Harmonics& model, ConstVectorView X, VectorView FX,
                  const ConstraintBatchIndex& batch);

// The adjoint gradient lambda . J here is three rounded products and two rounded sums,
// (l0 J(0,j) + l1 J(1,j)) + l2 J(2,j), from the Jacobian of the order-2 evaluation.
void batch_values_adjoint_gradient(const Harmonics& model, ConstVectorView X, ConstVectorView L,
                                   VectorView FX, VectorView AGX,
                                   const ConstraintBatchIndex& batch);

// The Jacobian scatter locks a column only when batch.unlockedJacobian is false.
void batch_values_jacobian(const Harmonics& model, ConstVectorView X, VectorView FX,
                           KKTMatrix& kkt, ConstIntVectorView kktLocations,
                           ConstIntVectorView columnLockIndex, ColumnLocks& columnLocks,
                           const ConstraintBatchIndex& batch);

void batch_values_adjoint_gradient_jacobian(const Harmonics& model, ConstVectorView X,
                                            ConstVectorView L, VectorView FX, VectorView AGX,
                                            KKTMatrix& kkt, ConstIntVectorView kktLocations,
                                            ConstIntVectorView columnLockIndex,
                                            ColumnLocks& columnLocks,
                                            const ConstraintBatchIndex& batch);

// Values, Jacobian, adjoint gradient and adjoint Hessian from one order-3 evaluation; the
// adjoint gradient is the evaluation's own (formed with fused multiply-adds). Each column
// is locked for its Hessian entries whatever batch.unlockedJacobian says; with
// unlockedJacobian the lock is dropped before the column's Jacobian entries.
void batch_values_adjoint_gradient_jacobian_hessian(
    const Harmonics& model, ConstVectorView X, ConstVectorView L, VectorView FX, VectorView AGX,
    KKTMatrix& kkt, ConstIntVectorView kktLocations, ConstIntVectorView columnLockIndex,
    ColumnLocks& columnLocks, const ConstraintBatchIndex& batch);

// Appends every element's entries (row, column) at kktRows/kktCols[nextEntry ..], sets
// batch.kktStart[l] to its first entry number and advances nextEntry. With both kinds
// wanted the entries follow the layout above; with the Hessian only, its six entries in
// layout order; with the Jacobian only, its nine entries column by column. kktStart is
// given fresh zeroed storage when its length differs from batch.count (none when the count
// is not positive).
void register_kkt_entries(IntVectorView kktRows, IntVectorView kktCols, int& nextEntry,
                          int rowOffset, bool jacobian, bool hessian,
                          ConstraintBatchIndex& batch);

// Entries one element registers: 9 for the whole Jacobian, 6 for the lower triangle of the
// symmetric Hessian.
int kkt_entry_count(bool jacobian, bool hessian);

}  // namespace kestrine
