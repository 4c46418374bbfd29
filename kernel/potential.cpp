#include "kestrine/potential.h"

#include <stdexcept>

#include "kestrine/batch.h"
#include "lane_form.h"
#include "packet_form.h"
#include "readouts.h"

namespace kestrine { KESTRINE_TARGET_BEGIN
namespace {

using namespace recursion;

template <int K>
TaylorJet<K> potential_jet(const Harmonics& model, const double* position) {
  detail::require_evaluable(model);
  const Coordinates<double, K> c = coordinates<double, K>(position[0], position[1], position[2]);
  if (!detail::is_positive_finite(c.r2[0])) throw_radius_error();
  const RadialJets<double, K> radial = radial_jets(c);
  detail::PacketJet<K> U;
  const detail::PacketJet<K> inv_r = detail::to_packets(radial.inv_r);
  if (K == 1 && radial.finite())
    sum_terms_in_pairs<K>(model, PacketForm<K>::fixed(radial), inv_r, U);
  else
    sum_terms<PacketForm<K>>(model, radial, inv_r, U);
  return detail::from_packets(U);
}

// Four (Number = Double4) or eight (Double8) positions that all pass the radius test, side
// by side: coordinate k of lane l at x[k][l].
template <class Number, int K, int Lanes>
void lane_parallel_potential_jet(const Harmonics& model, const double (*x)[Lanes],
                                 LaneJet<K, Lanes>& out) {
  static_assert(sizeof(Number) == Lanes * sizeof(double));
  detail::require_evaluable(model);
  const Coordinates<Number, K> c =
      coordinates<Number, K>(simd::load_lanes<Number>(x[0]), simd::load_lanes<Number>(x[1]),
                             simd::load_lanes<Number>(x[2]));
  const RadialJets<Number, K> radial = radial_jets(c);
  Jet<Number, K> U;
  sum_terms<LaneForm<Number, K>>(model, radial, radial.inv_r, U);
  for (int i = 0; i < LaneJet<K, Lanes>::size; ++i) simd::store(out.v[i], U[i]);
}

}  // namespace

void throw_radius_error() { throw std::invalid_argument("Non-finite or zero harmonic radius"); }

bool accepts_position(const double* position) {
  const double r2 = (position[0] * position[0] + position[1] * position[1]) +
                    position[2] * position[2];
  return detail::is_positive_finite(r2);
}

int first_refused_lane(ConstLaneVectorView x) {
  for (int lane = 0; lane < 4; ++lane) {
    const double p[3] = {x.v[0][lane], x.v[1][lane], x.v[2][lane]};
    if (!accepts_position(p)) return lane;
  }
  return 4;
}

TaylorJet<1> potential_jet1(const Harmonics& model, const double* position) {
  return potential_jet<1>(model, position);
}
TaylorJet<2> potential_jet2(const Harmonics& model, const double* position) {
  return potential_jet<2>(model, position);
}
TaylorJet<3> potential_jet3(const Harmonics& model, const double* position) {
  return potential_jet<3>(model, position);
}

void read_value(const TaylorJet<1>& U, VectorSlots fx) { read_value_of(U, fx); }
void read_value_jacobian(const TaylorJet<2>& U, VectorSlots fx, MatrixSlots jx) {
  read_value_jacobian_of(U, fx, jx);
}
void read_adjoint(const TaylorJet<3>& U, VectorSlots fx, MatrixSlots jx, VectorSlots gx,
                  MatrixSlots hx, ConstVectorSlots lambda) {
  read_adjoint_of(U, fx, jx, gx, hx, lambda);
}

void value(const Harmonics& model, const double* x, double* fx) {
  read_value(potential_jet1(model, x), {fx});
}

void value_jacobian(const Harmonics& model, const double* x, double* fx, double* jx,
                    std::ptrdiff_t jx_stride) {
  read_value_jacobian(potential_jet2(model, x), {fx}, {jx, 1, jx_stride});
}

void value_adjoint(const Harmonics& model, const double* x, double* fx, double* jx,
                   std::ptrdiff_t jx_stride, double* gx, double* hx, std::ptrdiff_t hx_stride,
                   const double* lambda) {
  read_adjoint(potential_jet3(model, x), {fx}, {jx, 1, jx_stride}, {gx}, {hx, 1, hx_stride},
               {lambda});
}

void potential_jet1_lanes(const Harmonics& model, ConstLaneVectorView x, LaneJet<1>& U) {
  lane_parallel_potential_jet<Double4, 1>(model, x.v, U);
}
void potential_jet2_lanes(const Harmonics& model, ConstLaneVectorView x, LaneJet<2>& U) {
  lane_parallel_potential_jet<Double4, 2>(model, x.v, U);
}
void potential_jet3_lanes(const Harmonics& model, ConstLaneVectorView x, LaneJet<3>& U) {
  lane_parallel_potential_jet<Double4, 3>(model, x.v, U);
}

#if KESTRINE_GROUP_ROWS == 8
void potential_jet1_lanes(const Harmonics& model, ConstLaneVectorViewOf<8> x, LaneJet<1, 8>& U) {
  lane_parallel_potential_jet<simd::Double8, 1>(model, x.v, U);
}
void potential_jet2_lanes(const Harmonics& model, ConstLaneVectorViewOf<8> x, LaneJet<2, 8>& U) {
  lane_parallel_potential_jet<simd::Double8, 2>(model, x.v, U);
}
void potential_jet3_lanes(const Harmonics& model, ConstLaneVectorViewOf<8> x, LaneJet<3, 8>& U) {
  lane_parallel_potential_jet<simd::Double8, 3>(model, x.v, U);
}
#endif

void read_value(const LaneJet<1>& U, const LaneVectorSlots& fx) { read_lanes_value(U, fx); }
void read_value_jacobian(const LaneJet<2>& U, const LaneVectorSlots& fx,
                         const LaneMatrixSlots& jx) {
  read_lanes_value_jacobian(U, fx, jx);
}
void read_adjoint(const LaneJet<3>& U, const LaneVectorSlots& fx, const LaneMatrixSlots& jx,
                  const LaneVectorSlots& gx, const LaneMatrixSlots& hx,
                  ConstLaneVectorView lambda) {
  read_lanes_adjoint(U, fx, jx, gx, hx, lambda);
}
#if KESTRINE_GROUP_ROWS == 8
void read_value(const LaneJet<1, 8>& U, const LaneVectorSlotsOf<8>& fx) { read_lanes_value(U, fx); }
void read_value_jacobian(const LaneJet<2, 8>& U, const LaneVectorSlotsOf<8>& fx,
                         const LaneMatrixSlotsOf<8>& jx) {
  read_lanes_value_jacobian(U, fx, jx);
}
void read_adjoint(const LaneJet<3, 8>& U, const LaneVectorSlotsOf<8>& fx,
                  const LaneMatrixSlotsOf<8>& jx, const LaneVectorSlotsOf<8>& gx,
                  const LaneMatrixSlotsOf<8>& hx, ConstLaneVectorViewOf<8> lambda) {
  read_lanes_adjoint(U, fx, jx, gx, hx, lambda);
}
#endif

void value_lanes(const Harmonics& model, ConstLaneVectorView x, const LaneVectorSlots& fx) {
  LaneJet<1> U;
  potential_jet1_lanes(model, x, U);
  read_value(U, fx);
}

void value_jacobian_lanes(const Harmonics& model, ConstLaneVectorView x,
                          const LaneVectorSlots& fx, const LaneMatrixSlots& jx) {
  LaneJet<2> U;
  potential_jet2_lanes(model, x, U);
  read_value_jacobian(U, fx, jx);
}

void value_adjoint_lanes(const Harmonics& model, ConstLaneVectorView x,
                         const LaneVectorSlots& fx, const LaneMatrixSlots& jx,
                         const LaneVectorSlots& gx, const LaneMatrixSlots& hx,
                         ConstLaneVectorView lambda) {
  LaneJet<3> U;
  potential_jet3_lanes(model, x, U);
  read_adjoint(U, fx, jx, gx, hx, lambda);
}

// The groups of the toolkit's contract (batch.h): one group through the batching layer.
// A refused lane ends the run before anything of it is written.

void value_group(const Harmonics& model, ConstLaneVectorView x, const LaneVectorSlots& fx) {
  const std::ptrdiff_t refused = for_each_group(
      LaneRows{x}, 0, 4, [&](std::ptrdiff_t, ConstLaneVectorView) { value_lanes(model, x, fx); },
      [&](std::ptrdiff_t l, const double* p) { read_value(potential_jet1(model, p), fx.lane[l]); });
  if (refused >= 0) throw_radius_error();
}

void value_jacobian_group(const Harmonics& model, ConstLaneVectorView x,
                          const LaneVectorSlots& fx, const LaneMatrixSlots& jx) {
  const std::ptrdiff_t refused = for_each_group(
      LaneRows{x}, 0, 4,
      [&](std::ptrdiff_t, ConstLaneVectorView) { value_jacobian_lanes(model, x, fx, jx); },
      [&](std::ptrdiff_t l, const double* p) {
        read_value_jacobian(potential_jet2(model, p), fx.lane[l], jx.lane[l]);
      });
  if (refused >= 0) throw_radius_error();
}

void value_adjoint_group(const Harmonics& model, ConstLaneVectorView x,
                         const LaneVectorSlots& fx, const LaneMatrixSlots& jx,
                         const LaneVectorSlots& gx, const LaneMatrixSlots& hx,
                         ConstLaneVectorView lambda) {
  const std::ptrdiff_t refused = for_each_group(
      LaneRows{x}, 0, 4,
      [&](std::ptrdiff_t, ConstLaneVectorView) {
        value_adjoint_lanes(model, x, fx, jx, gx, hx, lambda);
      },
      [&](std::ptrdiff_t l, const double* p) {
        read_adjoint(potential_jet3(model, p), fx.lane[l], jx.lane[l], gx.lane[l], hx.lane[l],
                     lambda.lane(int(l)));
      });
  if (refused >= 0) throw_radius_error();
}

KESTRINE_TARGET_END }  // namespace kestrine
