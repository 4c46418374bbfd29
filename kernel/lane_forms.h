// The two evaluations behind the four-lane forms of potential.h (kernel-internal).
//
// Lane by lane: each lane through the single-input routine, one after another, storing its
// results before the next lane starts. This defines the four-lane results and their
// failure behaviour (a refused lane throws with the lanes before it stored), and it is what
// a group with a refused lane runs.
//
// Lane-parallel: the four positions side by side, each IEEE operation once for four lanes
// with exactly the rounding of the single-input routine; the factors are shared by the
// lanes and pow is called lane by lane. Only for groups whose every lane passes the radius
// test; it gives, bit for bit, the lane-by-lane results.
#pragma once

#include "kestrine/potential.h"

namespace kestrine::detail {

void potential_jet_lane_by_lane(const Harmonics& model, const LaneVector& x, LaneJet<1>& U);
void potential_jet_lane_by_lane(const Harmonics& model, const LaneVector& x, LaneJet<2>& U);
void potential_jet_lane_by_lane(const Harmonics& model, const LaneVector& x, LaneJet<3>& U);
void value_lane_by_lane(const Harmonics& model, const LaneVector& x, LaneVector& fx);
void value_jacobian_lane_by_lane(const Harmonics& model, const LaneVector& x, LaneVector& fx,
                                 LaneMatrix& jx);
void value_adjoint_lane_by_lane(const Harmonics& model, const LaneVector& x, LaneVector& fx,
                                LaneMatrix& jx, LaneVector& gx, LaneMatrix& hx,
                                const LaneVector& lambda);

// Precondition: first_refused_lane(x) == 4.
void lane_parallel_potential(const Harmonics& model, const LaneVector& x, LaneJet<1>& U);
void lane_parallel_potential(const Harmonics& model, const LaneVector& x, LaneJet<2>& U);
void lane_parallel_potential(const Harmonics& model, const LaneVector& x, LaneJet<3>& U);

}  // namespace kestrine::detail
