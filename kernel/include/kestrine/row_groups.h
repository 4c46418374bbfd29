// The batching layer: how a run of positions goes through the kernel, four (or eight) at a
// time where it can. The numpy binding, the toolkit's four-lane forms and the solver's batch
// operations all evaluate through it.
//
// The rule, here alone: rows are taken in groups of four (or eight) from the first; a group
// whose every position passes the radius test (one test per group) is evaluated side by
// side by the kernel's four-lane (eight-lane) forms; a group with a refused position, and the
// rows after the last whole group, go one at a time through the single-input forms, and the
// first refused row ends the run (the rows before it are evaluated, it and the later ones
// are not). Every row gets the bits of the single-input form either way, so how rows fall
// into groups never changes a result.
//
// Where positions come from is a policy, `rows`, with two members:
//   rows.lanes(first)  the positions first .. first + Lanes - 1 as a
//                      ConstLaneVectorViewOf<Lanes>, or as a LaneVectorOf<Lanes> that
//                      converts to one (gathered from wherever they live);
//   rows.row(i, p)     position i into p[0 .. 2].
// Where results go is the caller's: `group(first, x)` evaluates the accepted group starting
// at row `first` (x what rows.lanes(first) gave), `single(i, p)` the accepted row i at p.
#pragma once

#include <cstddef>

#include "kestrine/evaluation.h"
#include "kestrine/potential.h"
#include "kestrine/target.h"

namespace kestrine {
KESTRINE_TARGET_BEGIN

// The rows of a group in this target's batches (kestrine/target.h): the numpy binding's
// batches and the toolkit module's solver batch operations take groups of this many. The
// toolkit's four-lane forms take four by contract.
inline constexpr int kGroupRows = KESTRINE_GROUP_ROWS;

// Whether every lane of a group is accepted: one radius test per group.
template <int Lanes>
bool group_accepted(ConstLaneVectorViewOf<Lanes> x) {
  return first_refused_lane_of<Lanes>(x) == Lanes;
}

// The positions first .. first + Lanes - 1 of `rows` (rows.row(i, p) gives position i)
// side by side: the gathering of every `rows` policy whose rows lie apart.
template <int Lanes, class Rows>
LaneVectorOf<Lanes> gather_lanes(const Rows& rows, std::ptrdiff_t first) {
  LaneVectorOf<Lanes> x;
  for (int l = 0; l < Lanes; ++l) {
    double p[3];
    rows.row(first + l, p);
    for (int k = 0; k < 3; ++k) x.v[k][l] = p[k];
  }
  return x;
}

// Rows begin .. end - 1 (begin a multiple of the group size, so that groups start where
// they would for the whole run); returns the first refused row, or -1 when every row was
// evaluated. Groups are of four rows, or of eight (Lanes = 8, in the builds whose kernel has
// the eight-position forms: kGroupRows = 8).
template <int Lanes = 4, class Rows, class Group, class Single>
std::ptrdiff_t for_each_group(const Rows& rows, std::ptrdiff_t begin, std::ptrdiff_t end,
                              Group&& group, Single&& single) {
  static_assert(Lanes == 4 || Lanes == 8, "groups are of four or eight rows");
  auto one_at_a_time = [&](std::ptrdiff_t from, std::ptrdiff_t to) -> std::ptrdiff_t {
    for (std::ptrdiff_t i = from; i < to; ++i) {
      double p[3];
      rows.row(i, p);
      if (!accepts_position(p)) return i;
      single(i, static_cast<const double*>(p));
    }
    return -1;
  };
  std::ptrdiff_t first = begin;
  for (; first + Lanes <= end; first += Lanes) {
    const auto x = rows.lanes(first);
    if (group_accepted(ConstLaneVectorViewOf<Lanes>(x))) {
      group(first, x);
    } else if (const std::ptrdiff_t refused = one_at_a_time(first, first + Lanes); refused >= 0) {
      return refused;
    }
  }
  return one_at_a_time(first, end);
}

// Four positions already side by side (a LaneVector, or the toolkit's packets in place).
struct LaneRows {
  ConstLaneVectorView x;
  ConstLaneVectorView lanes(std::ptrdiff_t) const { return x; }
  void row(std::ptrdiff_t i, double* p) const { x.copy_lane(int(i), p); }
};

// One group of four that may hold refused lanes, the toolkit's contract (evaluation.h's
// evaluations through for_each_group): lane l of every output is the point routine's result
// for lane l; when a lane is refused, the lanes before it are written, it and the later
// ones are left untouched, and kRadiusRefusal is thrown.
void acceleration_group(const Harmonics& model, ConstLaneVectorView x, const LaneVectorSlots& fx);
void acceleration_jacobian_group(const Harmonics& model, ConstLaneVectorView x,
                                 const LaneVectorSlots& fx, const LaneMatrixSlots& jx);
void adjoint_derivatives_group(const Harmonics& model, ConstLaneVectorView x,
                               const LaneVectorSlots& fx, const LaneMatrixSlots& jx,
                               const LaneVectorSlots& gx, const LaneMatrixSlots& hx,
                               ConstLaneVectorView lambda);

KESTRINE_TARGET_END
}  // namespace kestrine
