// The definition the four-lane results are held to: each lane through the single-input
// routine, one after another, its results stored before the next lane starts. A refused
// lane throws with the lanes before it stored and itself and the later ones untouched.
#pragma once

#include "kestrine/potential.h"

namespace kestrine::testing {

inline void lane_position(const LaneVector& lanes, int lane, double* out) {
  for (int k = 0; k < 3; ++k) out[k] = lanes.v[k][lane];
}
inline void store_lane(const double* in, int lane, LaneVector& lanes) {
  for (int k = 0; k < 3; ++k) lanes.v[k][lane] = in[k];
}
inline void store_lane(const double* in, int lane, LaneMatrix& lanes) {
  for (int e = 0; e < 9; ++e) lanes.v[e][lane] = in[e];
}

template <int K>
TaylorJet<K> potential_jet_of_order(const Harmonics& model, const double* p) {
  if constexpr (K == 1) return potential_jet1(model, p);
  if constexpr (K == 2) return potential_jet2(model, p);
  if constexpr (K == 3) return potential_jet3(model, p);
}

template <int K>
void potential_jet_lane_by_lane(const Harmonics& model, const LaneVector& x, LaneJet<K>& U) {
  for (int lane = 0; lane < 4; ++lane) {
    double p[3];
    lane_position(x, lane, p);
    const TaylorJet<K> jet = potential_jet_of_order<K>(model, p);
    for (int i = 0; i < TaylorJet<K>::size; ++i) U.v[i][lane] = jet[i];
  }
}

inline void acceleration_lane_by_lane(const Harmonics& model, const LaneVector& x, LaneVector& fx) {
  for (int lane = 0; lane < 4; ++lane) {
    double p[3], f[3];
    lane_position(x, lane, p);
    acceleration(model, p, f);
    store_lane(f, lane, fx);
  }
}

inline void acceleration_jacobian_lane_by_lane(const Harmonics& model, const LaneVector& x,
                                               LaneVector& fx, LaneMatrix& jx) {
  for (int lane = 0; lane < 4; ++lane) {
    double p[3], f[3], J[9];
    lane_position(x, lane, p);
    acceleration_jacobian(model, p, f, J, 3);
    store_lane(f, lane, fx);
    store_lane(J, lane, jx);
  }
}

inline void adjoint_derivatives_lane_by_lane(const Harmonics& model, const LaneVector& x,
                                             LaneVector& fx, LaneMatrix& jx, LaneVector& gx,
                                             LaneMatrix& hx, const LaneVector& lambda) {
  for (int lane = 0; lane < 4; ++lane) {
    double p[3], l[3], f[3], J[9], g[3], H[9];
    lane_position(x, lane, p);
    lane_position(lambda, lane, l);
    adjoint_derivatives(model, p, f, J, 3, g, H, 3, l);
    store_lane(f, lane, fx);
    store_lane(J, lane, jx);
    store_lane(g, lane, gx);
    store_lane(H, lane, hx);
  }
}

}  // namespace kestrine::testing
