// The function model's sizes and evaluations: the toolkit's views handed to the kernel.
#include "kestrine/adaptor/models.h"

#include "kestrine/row_groups.h"

namespace ASSET {

namespace {

using kestrine::ConstLaneVectorView;
using kestrine::LaneMatrixSlots;
using kestrine::LaneVectorSlots;

// In the toolkit's four-lane forms every vector or matrix element is a packet of four
// lanes, aligned as the kernel's lane blocks are: a packet vector of three is the kernel's
// ConstLaneVectorView as it stands, and lane l of element k sits at number 4 k + l. The
// kernel reads and writes the packets in place.
static_assert(sizeof(Packet) == 4 * sizeof(double) && alignof(Packet) >= 32,
              "a packet is four contiguous lanes, aligned as the kernel loads them");

ConstLaneVectorView lanes_of(ConstPacketVectorView packets) {
  return {reinterpret_cast<const double(*)[4]>(packets.data())};
}

LaneVectorSlots slots_of(PacketVectorView packets) {
  return kestrine::side_by_side_slots<4>(reinterpret_cast<double*>(packets.data()));
}

LaneMatrixSlots slots_of(PacketMatrixView packets) {
  return kestrine::side_by_side_slots<4>(reinterpret_cast<double*>(packets.data()),
                                         4 * packets.outerStride());
}

}  // namespace

using Ops = FunctionOperations<kestrine::Harmonics>;

DomainMatrix Ops::input_domain(const Harmonics&) {
  DomainMatrix domain(2, 1);
  domain << 0, 3;
  return domain;
}

void Ops::compute_lanes(const Harmonics& model, ConstPacketVectorView x, PacketVectorView fx) {
  kestrine::acceleration_group(model, lanes_of(x), slots_of(fx));
}

void Ops::compute(const Harmonics& model, ConstVectorView x, VectorView fx) {
  kestrine::acceleration(model, x.data(), fx.data());
}

void Ops::compute_jacobian_lanes(const Harmonics& model, ConstPacketVectorView x,
                                 PacketVectorView fx, PacketMatrixView jx) {
  kestrine::acceleration_jacobian_group(model, lanes_of(x), slots_of(fx), slots_of(jx));
}

void Ops::compute_jacobian(const Harmonics& model, ConstVectorView x, VectorView fx,
                           MatrixView jx) {
  kestrine::acceleration_jacobian(model, x.data(), fx.data(), jx.data(), jx.outerStride());
}

void Ops::compute_jacobian_adjointgradient_adjointhessian_lanes(
    const Harmonics& model, ConstPacketVectorView x, PacketVectorView fx, PacketMatrixView jx,
    PacketVectorView gx, PacketMatrixView hx, ConstPacketVectorView lambda) {
  kestrine::adjoint_derivatives_group(model, lanes_of(x), slots_of(fx), slots_of(jx), slots_of(gx),
                                      slots_of(hx), lanes_of(lambda));
}

void Ops::compute_jacobian_adjointgradient_adjointhessian(const Harmonics& model, ConstVectorView x,
                                                          VectorView fx, MatrixView jx,
                                                          VectorView gx, MatrixView hx,
                                                          ConstVectorView lambda) {
  kestrine::adjoint_derivatives(model, x.data(), fx.data(), jx.data(), jx.outerStride(), gx.data(),
                                hx.data(), hx.outerStride(), lambda.data());
}

}  // namespace ASSET
