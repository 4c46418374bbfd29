#include "kestrine/potential.h"

#include <stdexcept>

#include "kestrine/evaluation.h"
#include "recursion/side_by_side_form.h"
#include "recursion/single_position_form.h"

namespace kestrine {
KESTRINE_TARGET_BEGIN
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

void throw_radius_error() { throw std::invalid_argument(kRadiusRefusal); }

bool accepts_position(const double* position) {
  const double r2 =
      (position[0] * position[0] + position[1] * position[1]) + position[2] * position[2];
  return detail::is_positive_finite(r2);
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

KESTRINE_TARGET_END
}  // namespace kestrine
