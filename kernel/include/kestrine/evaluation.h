// What one evaluation gives, here alone: each quantity, the order of the potential jet it
// takes, the read-out of its outputs from that jet and, for the total field, the central
// term added after them. The point routines (potential.h), the batching layer's groups
// (row_groups.h), the numpy binding's batches and the solver's groups all evaluate through
// evaluate_row and evaluate_group.
//
// The central term u = 1 / r (GM = 1, R = 1) and its derivatives, added to a row's outputs
// with `total`:
//   grad u = -x / r^3,   d^2 u / dx_j dx_k = 3 x_j x_k / r^5 - delta_jk / r^3,
//   sum_l lambda_l d^3 u / dx_j dx_k dx_l
//       = -15 x_j x_k (lambda . x) / r^7 + 3 (delta_jk (lambda . x) + x_j lambda_k
//         + lambda_j x_k) / r^5.
// Every product of two coordinates is rounded first, so that the (j, k) and (k, j)
// elements are formed alike and J and H stay exactly symmetric, as the harmonic ones are.
#pragma once

#include "kestrine/harmonics.h"
#include "kestrine/potential.h"
#include "kestrine/target.h"

namespace kestrine {

// The refusal of a position whose radius accepts_position (potential.h) refuses.
inline constexpr char kRadiusRefusal[] = "Non-finite or zero harmonic radius";

// The quantities, each with what it writes (RowOutputs) and the jet order it takes.
enum class Kind {
  potential,              // U (order 1)
  acceleration,           // f = grad U (order 1)
  acceleration_jacobian,  // f, J, and U where RowOutputs::potential is given (order 2)
  adjoint_derivatives,    // f, J, g = J^T lambda, H = sum_l lambda_l d^3 U / dx dx dx_l (3)
  third_derivatives,      // T[j][m][q] = H(lambda = e_j)(m, q), all 27 numbers (order 3)
};

KESTRINE_TARGET_BEGIN

// The central term u = 1 / r at radius r, as every evaluation adds it, and its radial
// derivative du/dr = -1 / r^2 formed from 1 / r, for the grid's spherical components
// (grid.h); the Cartesian derivatives above are evaluate_row's.
inline double central_potential(double r) { return 1.0 / r; }
inline double central_radial_acceleration(double inverse_r) { return -(inverse_r * inverse_r); }

// The slots of one row's outputs; a kind writes those its comment above names, the others
// may stay unset. third_derivatives is 27 contiguous numbers, T[j][m][q] at 9 j + 3 m + q.
// Outputs are assigned in the order f, J, g, H element by element (read_adjoint_derivatives),
// then U, then the central term's additions in the same order.
struct RowOutputs {
  double* potential = nullptr;
  VectorSlots acceleration;
  MatrixSlots jacobian;
  VectorSlots adjoint_gradient;
  MatrixSlots adjoint_hessian;
  double* third_derivatives = nullptr;
};

// The outputs of a group's rows, lane by lane.
template <int Lanes>
struct GroupOutputs {
  double* potential[Lanes] = {};
  LaneVectorSlotsOf<Lanes> acceleration;
  LaneMatrixSlotsOf<Lanes> jacobian;
  LaneVectorSlotsOf<Lanes> adjoint_gradient;
  LaneMatrixSlotsOf<Lanes> adjoint_hessian;
  double* third_derivatives[Lanes] = {};

  RowOutputs lane(int l) const {
    return {potential[l],
            acceleration.lane[l],
            jacobian.lane[l],
            adjoint_gradient.lane[l],
            adjoint_hessian.lane[l],
            third_derivatives[l]};
  }
};

// The outputs of a group whose lane l's are row_of(l) (a RowOutputs).
template <int Lanes, class RowOf>
GroupOutputs<Lanes> group_outputs_of(RowOf&& row_of) {
  GroupOutputs<Lanes> group;
  for (int l = 0; l < Lanes; ++l) {
    const RowOutputs row = row_of(l);
    group.potential[l] = row.potential;
    group.acceleration.lane[l] = row.acceleration;
    group.jacobian.lane[l] = row.jacobian;
    group.adjoint_gradient.lane[l] = row.adjoint_gradient;
    group.adjoint_hessian.lane[l] = row.adjoint_hessian;
    group.third_derivatives[l] = row.third_derivatives;
  }
  return group;
}

// One accepted or refused position (three contiguous numbers): throws kRadiusRefusal
// (std::invalid_argument) before writing anything when accepts_position refuses it, else
// writes the kind's outputs, with `total` the central term added. `multipliers` is read by
// Kind::adjoint_derivatives alone.
template <Kind kind>
void evaluate_row(const Harmonics& model, const double* position, ConstVectorSlots multipliers,
                  const RowOutputs& out, bool total = false);

// A group of four (eight, in the builds with eight-row groups: kestrine/target.h) accepted
// positions side by side (first_refused_lane(x) == Lanes): lane l of every output is what
// evaluate_row gives for lane l, bit for bit, lane by lane in evaluate_row's order.
// `multipliers` is read by Kind::adjoint_derivatives alone.
template <Kind kind, int Lanes>
void evaluate_group(const Harmonics& model, ConstLaneVectorViewOf<Lanes> x,
                    ConstLaneVectorViewOf<Lanes> multipliers, const GroupOutputs<Lanes>& out,
                    bool total = false);

KESTRINE_TARGET_END
}  // namespace kestrine
