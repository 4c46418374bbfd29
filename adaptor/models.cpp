// The function model's sizes and evaluations: the toolkit's views handed to the kernel's
// entries of the chosen target (kernel_entries.h).
#include "kestrine/adaptor/models.h"

#include "kernel_entries.h"

namespace ASSET {

namespace {

using kestrine::adaptor::kernel_entries;

// In the toolkit's four-lane forms every vector or matrix element is a packet of four
// lanes, aligned as the kernel's lane blocks are: lane l of element k sits at number
// 4 k + l, and a packet matrix's columns are 4 outerStride() numbers apart. The kernel reads
// and writes the packets in place.
static_assert(sizeof(Packet) == 4 * sizeof(double) && alignof(Packet) >= 32,
              "a packet is four contiguous lanes, aligned as the kernel loads them");

const double (*lanes_of(ConstPacketVectorView packets))[4] {
  return reinterpret_cast<const double(*)[4]>(packets.data());
}

double* numbers_of(PacketVectorView packets) { return reinterpret_cast<double*>(packets.data()); }
double* numbers_of(PacketMatrixView packets) { return reinterpret_cast<double*>(packets.data()); }
std::ptrdiff_t column_step_of(PacketMatrixView packets) { return 4 * packets.outerStride(); }

}  // namespace

using Ops = FunctionOperations<kestrine::Harmonics>;

DomainMatrix Ops::input_domain(const Harmonics&) {
  DomainMatrix domain(2, 1);
  domain << 0, 3;
  return domain;
}

void Ops::compute_lanes(const Harmonics& model, ConstPacketVectorView x, PacketVectorView fx) {
  kernel_entries().positions.acceleration_packets(model, lanes_of(x), numbers_of(fx));
}

void Ops::compute(const Harmonics& model, ConstVectorView x, VectorView fx) {
  kernel_entries().positions.acceleration(model, x.data(), fx.data());
}

void Ops::compute_jacobian_lanes(const Harmonics& model, ConstPacketVectorView x,
                                 PacketVectorView fx, PacketMatrixView jx) {
  kernel_entries().positions.acceleration_jacobian_packets(model, lanes_of(x), numbers_of(fx),
                                                           numbers_of(jx), column_step_of(jx));
}

void Ops::compute_jacobian(const Harmonics& model, ConstVectorView x, VectorView fx,
                           MatrixView jx) {
  kernel_entries().positions.acceleration_jacobian(model, x.data(), fx.data(), jx.data(),
                                                   jx.outerStride());
}

void Ops::compute_jacobian_adjointgradient_adjointhessian_lanes(
    const Harmonics& model, ConstPacketVectorView x, PacketVectorView fx, PacketMatrixView jx,
    PacketVectorView gx, PacketMatrixView hx, ConstPacketVectorView lambda) {
  kernel_entries().positions.adjoint_derivatives_packets(
      model, lanes_of(x), numbers_of(fx), numbers_of(jx), column_step_of(jx), numbers_of(gx),
      numbers_of(hx), column_step_of(hx), lanes_of(lambda));
}

void Ops::compute_jacobian_adjointgradient_adjointhessian(const Harmonics& model, ConstVectorView x,
                                                          VectorView fx, MatrixView jx,
                                                          VectorView gx, MatrixView hx,
                                                          ConstVectorView lambda) {
  kernel_entries().positions.adjoint_derivatives(model, x.data(), fx.data(), jx.data(),
                                                 jx.outerStride(), gx.data(), hx.data(),
                                                 hx.outerStride(), lambda.data());
}

}  // namespace ASSET
