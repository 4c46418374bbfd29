// The function model's sizes and evaluations: the toolkit's views handed to the kernel.
#include "kestrine/adaptor/models.h"

#include "kestrine/batch.h"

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
  double* lanes = reinterpret_cast<double*>(packets.data());
  return {{{lanes, 4}, {lanes + 1, 4}, {lanes + 2, 4}, {lanes + 3, 4}}};
}

LaneMatrixSlots slots_of(PacketMatrixView packets) {
  double* lanes = reinterpret_cast<double*>(packets.data());
  const std::ptrdiff_t column = 4 * packets.outerStride();
  return {{{lanes, 4, column}, {lanes + 1, 4, column}, {lanes + 2, 4, column},
           {lanes + 3, 4, column}}};
}

}  // namespace

using Ops = FunctionOperations<kestrine::Harmonics>;

DomainMatrix Ops::input_domain(const Harmonics&) {
  DomainMatrix domain(2, 1);
  domain << 0, 3;
  return domain;
}

void Ops::compute_lanes(const Harmonics& model, ConstPacketVectorView x, PacketVectorView fx) {
  kestrine::value_group(model, lanes_of(x), slots_of(fx));
}

void Ops::compute(const Harmonics& model, ConstVectorView x, VectorView fx) {
  kestrine::value(model, x.data(), fx.data());
}

void Ops::compute_jacobian_lanes(const Harmonics& model, ConstPacketVectorView x,
                                 PacketVectorView fx, PacketMatrixView jx) {
  kestrine::value_jacobian_group(model, lanes_of(x), slots_of(fx), slots_of(jx));
}

void Ops::compute_jacobian(const Harmonics& model, ConstVectorView x, VectorView fx,
                           MatrixView jx) {
  kestrine::value_jacobian(model, x.data(), fx.data(), jx.data(), jx.outerStride());
}

void Ops::compute_jacobian_adjointgradient_adjointhessian_lanes(
    const Harmonics& model, ConstPacketVectorView x, PacketVectorView fx, PacketMatrixView jx,
    PacketVectorView gx, PacketMatrixView hx, ConstPacketVectorView lambda) {
  kestrine::value_adjoint_group(model, lanes_of(x), slots_of(fx), slots_of(jx), slots_of(gx),
                                slots_of(hx), lanes_of(lambda));
}

void Ops::compute_jacobian_adjointgradient_adjointhessian(const Harmonics& model,
                                                          ConstVectorView x, VectorView fx,
                                                          MatrixView jx, VectorView gx,
                                                          MatrixView hx,
                                                          ConstVectorView lambda) {
  kestrine::value_adjoint(model, x.data(), fx.data(), jx.data(), jx.outerStride(), gx.data(),
                          hx.data(), hx.outerStride(), lambda.data());
}

}  // namespace ASSET
