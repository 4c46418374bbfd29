#include "adaptor/models.h"

#include <utility>

#include "adaptor/dense_ops.h"
#include "adaptor/solver_ops.h"
#include "kernel/potential.h"

namespace ASSET {

namespace {

// A run of packets is a run of binary64 numbers, four per packet with no padding, so
// component k of lane l of a packet vector is number 4 k + l from the first lane.
const double* numbers(const Packet* packets) { return packets->lane; }
double* numbers(Packet* packets) { return packets->lane; }

}  // namespace

using Ops = FunctionOperations<kestrine::Harmonics>;

DomainMatrix Ops::input_domain(const Harmonics&) {
  DomainMatrix domain(2, 1);
  domain << 0, 3;
  return domain;
}

void Ops::compute_lanes(const Harmonics& model, ConstPacketVectorView x, PacketVectorView fx) {
  kestrine::value_lanes(model, numbers(x.data()), numbers(fx.data()));
}

void Ops::compute(const Harmonics& model, ConstVectorView x, VectorView fx) {
  kestrine::value(model, x.data(), fx.data());
}

void Ops::compute_jacobian_lanes(const Harmonics& model, ConstPacketVectorView x,
                                 PacketVectorView fx, PacketMatrixView jx) {
  kestrine::value_jacobian_lanes(model, numbers(x.data()), numbers(fx.data()),
                                 numbers(jx.data()), jx.outerStride());
}

void Ops::compute_jacobian(const Harmonics& model, ConstVectorView x, VectorView fx,
                           MatrixView jx) {
  kestrine::value_jacobian(model, x.data(), fx.data(), jx.data(), jx.outerStride());
}

void Ops::compute_jacobian_adjointgradient_adjointhessian_lanes(
    const Harmonics& model, ConstPacketVectorView x, PacketVectorView fx, PacketMatrixView jx,
    PacketVectorView gx, PacketMatrixView hx, ConstPacketVectorView lambda) {
  kestrine::value_adjoint_lanes(model, numbers(x.data()), numbers(fx.data()), numbers(jx.data()),
                                jx.outerStride(), numbers(gx.data()), numbers(hx.data()),
                                hx.outerStride(), numbers(lambda.data()));
}

void Ops::compute_jacobian_adjointgradient_adjointhessian(const Harmonics& model,
                                                          ConstVectorView x, VectorView fx,
                                                          MatrixView jx, VectorView gx,
                                                          MatrixView hx,
                                                          ConstVectorView lambda) {
  kestrine::value_adjoint(model, x.data(), fx.data(), jx.data(), jx.outerStride(), gx.data(),
                          hx.data(), hx.outerStride(), lambda.data());
}

void Ops::scale(const Harmonics&, MatrixView target, double s) { kestrine::scale(target, s); }
void Ops::subtract(const Harmonics&, MatrixView target, ConstMatrixView source) {
  kestrine::subtract(target, source);
}
void Ops::add(const Harmonics&, MatrixView target, ConstMatrixView source) {
  kestrine::add(target, source);
}
void Ops::assign(const Harmonics&, MatrixView target, ConstMatrixView source) {
  kestrine::assign(target, source);
}
void Ops::subtract_product_noalias(const Harmonics&, MatrixView target, ConstMatrixView left,
                                   ConstMatrixView right) {
  kestrine::subtract_product_noalias(target, left, right);
}
void Ops::add_product_noalias(const Harmonics&, MatrixView target, ConstMatrixView left,
                              ConstMatrixView right) {
  kestrine::add_product_noalias(target, left, right);
}
void Ops::assign_product_noalias(const Harmonics&, MatrixView target, ConstMatrixView left,
                                 ConstMatrixView right) {
  kestrine::assign_product_noalias(target, left, right);
}
void Ops::subtract_product(const Harmonics&, MatrixView target, ConstMatrixView left,
                           ConstMatrixView right) {
  kestrine::subtract_product(target, left, right);
}
void Ops::add_product(const Harmonics&, MatrixView target, ConstMatrixView left,
                      ConstMatrixView right) {
  kestrine::add_product(target, left, right);
}
void Ops::assign_product(const Harmonics&, MatrixView target, ConstMatrixView left,
                         ConstMatrixView right) {
  kestrine::assign_product(target, left, right);
}

void Ops::batch_values(const Harmonics& model, ConstVectorView X, VectorView FX,
                       const ConstraintBatchIndex& batch) {
  kestrine::batch_values(model, X, FX, batch);
}

void Ops::batch_values_adjoint_gradient(const Harmonics& model, ConstVectorView X,
                                        ConstVectorView L, VectorView FX, VectorView AGX,
                                        const ConstraintBatchIndex& batch) {
  kestrine::batch_values_adjoint_gradient(model, X, L, FX, AGX, batch);
}

void Ops::batch_values_jacobian(const Harmonics& model, ConstVectorView X, VectorView FX,
                                KKTMatrix& kkt, ConstIntVectorView kktLocations,
                                ConstIntVectorView columnLockIndex, ColumnLocks& columnLocks,
                                const ConstraintBatchIndex& batch) {
  kestrine::batch_values_jacobian(model, X, FX, kkt, kktLocations, columnLockIndex, columnLocks,
                                  batch);
}

void Ops::batch_values_adjoint_gradient_jacobian(
    const Harmonics& model, ConstVectorView X, ConstVectorView L, VectorView FX, VectorView AGX,
    KKTMatrix& kkt, ConstIntVectorView kktLocations, ConstIntVectorView columnLockIndex,
    ColumnLocks& columnLocks, const ConstraintBatchIndex& batch) {
  kestrine::batch_values_adjoint_gradient_jacobian(model, X, L, FX, AGX, kkt, kktLocations,
                                                   columnLockIndex, columnLocks, batch);
}

void Ops::batch_values_adjoint_gradient_jacobian_hessian(
    const Harmonics& model, ConstVectorView X, ConstVectorView L, VectorView FX, VectorView AGX,
    KKTMatrix& kkt, ConstIntVectorView kktLocations, ConstIntVectorView columnLockIndex,
    ColumnLocks& columnLocks, const ConstraintBatchIndex& batch) {
  kestrine::batch_values_adjoint_gradient_jacobian_hessian(
      model, X, L, FX, AGX, kkt, kktLocations, columnLockIndex, columnLocks, batch);
}

void Ops::register_kkt_entries(const Harmonics&, IntVectorView kktRows, IntVectorView kktCols,
                               int& nextEntry, int rowOffset, bool jacobian, bool hessian,
                               ConstraintBatchIndex& batch) {
  kestrine::register_kkt_entries(kktRows, kktCols, nextEntry, rowOffset, jacobian, hessian,
                                 batch);
}

int Ops::kkt_entry_count(const Harmonics&, bool jacobian, bool hessian) {
  return kestrine::kkt_entry_count(jacobian, hessian);
}

}  // namespace ASSET

namespace kestrine {

GenericFunction make_function(Harmonics&& model) { return GenericFunction(std::move(model)); }

ConstraintInterface make_constraint(Harmonics&& model) {
  return ConstraintInterface(std::move(model));
}

}  // namespace kestrine
