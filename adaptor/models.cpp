// The function model's sizes and evaluations: the toolkit's views handed to the kernel.
#include "kestrine/adaptor/models.h"

#include "kestrine/potential.h"

namespace ASSET {

namespace {

using kestrine::LaneMatrix;
using kestrine::LaneVector;

// In the toolkit's four-lane forms every vector or matrix element is a packet of four
// lanes; the kernel takes the four evaluations side by side, coordinate k of lane l at
// v[k][l]. Lane l of element k is lane l of packet k either way.
template <class P>
LaneVector lanes_of(BasicPacketVectorView<P> packets) {
  LaneVector lanes;
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < 4; ++l) lanes.v[k][l] = packets[k].lane[l];
  return lanes;
}

LaneMatrix lanes_of(PacketMatrixView packets) {
  LaneMatrix lanes;
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i)
      for (int l = 0; l < 4; ++l) lanes.v[i + 3 * j][l] = packets(i, j).lane[l];
  return lanes;
}

void store(const LaneVector& lanes, PacketVectorView packets) {
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < 4; ++l) packets[k].lane[l] = lanes.v[k][l];
}

void store(const LaneMatrix& lanes, PacketMatrixView packets) {
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i)
      for (int l = 0; l < 4; ++l) packets(i, j).lane[l] = lanes.v[i + 3 * j][l];
}

// An output of a four-lane form in the kernel's layout: loaded from the toolkit's packets
// and stored back when the evaluation ends, also when it ends with a refused lane. The
// kernel writes a lane only once that lane is evaluated, so the refused lane and those
// after it go back with the contents they had.
template <class Lanes, class View>
struct LaneOutput {
  explicit LaneOutput(View view) : view(view), lanes(lanes_of(view)) {}
  ~LaneOutput() { store(lanes, view); }
  LaneOutput(const LaneOutput&) = delete;
  LaneOutput& operator=(const LaneOutput&) = delete;

  View view;
  Lanes lanes;
};
using VectorOutput = LaneOutput<LaneVector, PacketVectorView>;
using MatrixOutput = LaneOutput<LaneMatrix, PacketMatrixView>;

}  // namespace

using Ops = FunctionOperations<kestrine::Harmonics>;

DomainMatrix Ops::input_domain(const Harmonics&) {
  DomainMatrix domain(2, 1);
  domain << 0, 3;
  return domain;
}

void Ops::compute_lanes(const Harmonics& model, ConstPacketVectorView x, PacketVectorView fx) {
  VectorOutput f(fx);
  kestrine::value_lanes(model, lanes_of(x), f.lanes);
}

void Ops::compute(const Harmonics& model, ConstVectorView x, VectorView fx) {
  kestrine::value(model, x.data(), fx.data());
}

void Ops::compute_jacobian_lanes(const Harmonics& model, ConstPacketVectorView x,
                                 PacketVectorView fx, PacketMatrixView jx) {
  VectorOutput f(fx);
  MatrixOutput J(jx);
  kestrine::value_jacobian_lanes(model, lanes_of(x), f.lanes, J.lanes);
}

void Ops::compute_jacobian(const Harmonics& model, ConstVectorView x, VectorView fx,
                           MatrixView jx) {
  kestrine::value_jacobian(model, x.data(), fx.data(), jx.data(), jx.outerStride());
}

void Ops::compute_jacobian_adjointgradient_adjointhessian_lanes(
    const Harmonics& model, ConstPacketVectorView x, PacketVectorView fx, PacketMatrixView jx,
    PacketVectorView gx, PacketMatrixView hx, ConstPacketVectorView lambda) {
  VectorOutput f(fx), g(gx);
  MatrixOutput J(jx), H(hx);
  kestrine::value_adjoint_lanes(model, lanes_of(x), f.lanes, J.lanes, g.lanes, H.lanes,
                                lanes_of(lambda));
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
