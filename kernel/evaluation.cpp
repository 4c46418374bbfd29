#include "kestrine/evaluation.h"

#include <cmath>

#include "kestrine/row_groups.h"
#include "readouts.h"

namespace kestrine {
KESTRINE_TARGET_BEGIN
namespace {

using namespace recursion;

constexpr int jet_order(Kind kind) {
  switch (kind) {
    case Kind::potential:
    case Kind::acceleration:
      return 1;
    case Kind::acceleration_jacobian:
      return 2;
    case Kind::adjoint_derivatives:
    case Kind::third_derivatives:
      return 3;
  }
  return 3;
}

template <int K>
TaylorJet<K> potential_jet(const Harmonics& model, const double* position) {
  if constexpr (K == 1) return potential_jet1(model, position);
  if constexpr (K == 2) return potential_jet2(model, position);
  if constexpr (K == 3) return potential_jet3(model, position);
}

// The kind's outputs from its jet (a TaylorJet, or one lane of a LaneJet).
template <Kind kind, class Jet>
void read(const Jet& U, const RowOutputs& out, ConstVectorSlots lambda) {
  if constexpr (kind == Kind::potential) {
    *out.potential = U[0];
  } else if constexpr (kind == Kind::acceleration) {
    read_acceleration_of(U, out.acceleration);
  } else if constexpr (kind == Kind::acceleration_jacobian) {
    read_acceleration_jacobian_of(U, out.acceleration, out.jacobian);
    if (out.potential) *out.potential = U[0];
  } else if constexpr (kind == Kind::adjoint_derivatives) {
    read_adjoint_derivatives_of(U, out.acceleration, out.jacobian, out.adjoint_gradient,
                                out.adjoint_hessian, lambda);
  } else {
    read_third_derivatives_of(U, out.third_derivatives);
  }
}

// Adds sum_l lambda_l d^3 u / dx_j dx_k dx_l of the central term (evaluation.h) to hx.
void add_central_hessian(const double* x, ConstVectorSlots lambda, double r2, double inverse_r5,
                         MatrixSlots hx) {
  const double projection = (lambda[0] * x[0] + lambda[1] * x[1]) + lambda[2] * x[2];
  const double inverse_r7 = inverse_r5 / r2;
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k)
      hx(j, k) +=
          -15.0 * (x[j] * x[k]) * projection * inverse_r7 +
          3.0 * ((j == k ? projection : 0.0) + x[j] * lambda[k] + lambda[j] * x[k]) * inverse_r5;
}

// Adds the central term u = 1 / r and its derivatives (evaluation.h) to the kind's outputs
// of the position x.
template <Kind kind>
void add_central_term(const double* x, ConstVectorSlots lambda, const RowOutputs& out) {
  const double r2 = (x[0] * x[0] + x[1] * x[1]) + x[2] * x[2];
  const double r = std::sqrt(r2);
  if constexpr (kind == Kind::potential || kind == Kind::acceleration_jacobian)
    if (out.potential) *out.potential += central_potential(r);
  if constexpr (kind == Kind::potential) return;
  const double inverse_r3 = 1.0 / (r2 * r);
  const double inverse_r5 = inverse_r3 / r2;
  if constexpr (kind == Kind::third_derivatives) {
    for (int j = 0; j < 3; ++j)
      add_central_hessian(x, {kUnit[j]}, r2, inverse_r5, {out.third_derivatives + 9 * j, 3, 1});
    return;
  }
  for (int j = 0; j < 3; ++j) out.acceleration[j] -= x[j] * inverse_r3;
  if constexpr (kind == Kind::acceleration_jacobian || kind == Kind::adjoint_derivatives) {
    double J[3][3];
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) {
        J[j][k] = 3.0 * (x[j] * x[k]) * inverse_r5 - (j == k ? inverse_r3 : 0.0);
        out.jacobian(j, k) += J[j][k];
      }
    if constexpr (kind == Kind::adjoint_derivatives) {
      for (int j = 0; j < 3; ++j)
        out.adjoint_gradient[j] +=
            (J[0][j] * lambda[0] + J[1][j] * lambda[1]) + J[2][j] * lambda[2];
      add_central_hessian(x, lambda, r2, inverse_r5, out.adjoint_hessian);
    }
  }
}

// The group's jets, of four or eight lanes.
template <int K, int Lanes>
void potential_jet_lanes(const Harmonics& model, ConstLaneVectorViewOf<Lanes> x,
                         LaneJet<K, Lanes>& U) {
  if constexpr (K == 1) potential_jet1_lanes(model, x, U);
  if constexpr (K == 2) potential_jet2_lanes(model, x, U);
  if constexpr (K == 3) potential_jet3_lanes(model, x, U);
}

// Lane l's multipliers, for the kind that reads them.
template <Kind kind, int Lanes>
ConstVectorSlots lane_multipliers(ConstLaneVectorViewOf<Lanes> multipliers, int l) {
  if constexpr (kind == Kind::adjoint_derivatives) return multipliers.lane(l);
  return {};
}

// One group of four that may hold refused lanes (row_groups.h): accepted groups side by side,
// others lane by lane until the first refused lane.
template <Kind kind>
void evaluate_group_of_four(const Harmonics& model, ConstLaneVectorView x,
                            ConstLaneVectorView multipliers, const GroupOutputs<4>& out) {
  const std::ptrdiff_t refused = for_each_group(
      LaneRows{x}, 0, 4,
      [&](std::ptrdiff_t, ConstLaneVectorView) {
        evaluate_group<kind, 4>(model, x, multipliers, out);
      },
      [&](std::ptrdiff_t l, const double* p) {
        evaluate_row<kind>(model, p, lane_multipliers<kind>(multipliers, int(l)), out.lane(int(l)));
      });
  if (refused >= 0) throw_radius_error();
}

// The outputs of the four-lane forms: f, and J, g and H where given.
GroupOutputs<4> group_outputs(const LaneVectorSlots& fx, const LaneMatrixSlots* jx = nullptr,
                              const LaneVectorSlots* gx = nullptr,
                              const LaneMatrixSlots* hx = nullptr) {
  GroupOutputs<4> out;
  out.acceleration = fx;
  if (jx) out.jacobian = *jx;
  if (gx) out.adjoint_gradient = *gx;
  if (hx) out.adjoint_hessian = *hx;
  return out;
}

}  // namespace

template <Kind kind>
void evaluate_row(const Harmonics& model, const double* position, ConstVectorSlots multipliers,
                  const RowOutputs& out, bool total) {
  read<kind>(potential_jet<jet_order(kind)>(model, position), out, multipliers);
  if (total) add_central_term<kind>(position, multipliers, out);
}

template <Kind kind, int Lanes>
void evaluate_group(const Harmonics& model, ConstLaneVectorViewOf<Lanes> x,
                    ConstLaneVectorViewOf<Lanes> multipliers, const GroupOutputs<Lanes>& out,
                    bool total) {
  constexpr int kOrder = jet_order(kind);
  LaneJet<kOrder, Lanes> U;
  potential_jet_lanes(model, x, U);
  for (int l = 0; l < Lanes; ++l) {
    const ConstVectorSlots lambda = lane_multipliers<kind>(multipliers, l);
    const RowOutputs row = out.lane(l);
    read<kind>(LaneOfJet<kOrder, Lanes>{U, l}, row, lambda);
    if (total) {
      double p[3];
      x.copy_lane(l, p);
      add_central_term<kind>(p, lambda, row);
    }
  }
}

#define KESTRINE_EVALUATIONS(kind)                                                               \
  template void evaluate_row<kind>(const Harmonics&, const double*, ConstVectorSlots,            \
                                   const RowOutputs&, bool);                                     \
  template void evaluate_group<kind, 4>(const Harmonics&, ConstLaneVectorViewOf<4>,              \
                                        ConstLaneVectorViewOf<4>, const GroupOutputs<4>&, bool); \
  KESTRINE_EIGHT_LANE_EVALUATION(kind)
#if KESTRINE_GROUP_ROWS == 8
#define KESTRINE_EIGHT_LANE_EVALUATION(kind)                                        \
  template void evaluate_group<kind, 8>(const Harmonics&, ConstLaneVectorViewOf<8>, \
                                        ConstLaneVectorViewOf<8>, const GroupOutputs<8>&, bool);
#else
#define KESTRINE_EIGHT_LANE_EVALUATION(kind)
#endif
KESTRINE_EVALUATIONS(Kind::potential)
KESTRINE_EVALUATIONS(Kind::acceleration)
KESTRINE_EVALUATIONS(Kind::acceleration_jacobian)
KESTRINE_EVALUATIONS(Kind::adjoint_derivatives)
KESTRINE_EVALUATIONS(Kind::third_derivatives)
#undef KESTRINE_EVALUATIONS
#undef KESTRINE_EIGHT_LANE_EVALUATION

// The read-outs and point routines of potential.h, and the groups of row_groups.h.

void read_acceleration(const TaylorJet<1>& U, VectorSlots fx) { read_acceleration_of(U, fx); }
void read_acceleration_jacobian(const TaylorJet<2>& U, VectorSlots fx, MatrixSlots jx) {
  read_acceleration_jacobian_of(U, fx, jx);
}
void read_adjoint_derivatives(const TaylorJet<3>& U, VectorSlots fx, MatrixSlots jx, VectorSlots gx,
                              MatrixSlots hx, ConstVectorSlots lambda) {
  read_adjoint_derivatives_of(U, fx, jx, gx, hx, lambda);
}
void read_acceleration(const LaneJet<1>& U, const LaneVectorSlots& fx) {
  for (int l = 0; l < 4; ++l) read_acceleration_of(LaneOfJet<1, 4>{U, l}, fx.lane[l]);
}
void read_acceleration_jacobian(const LaneJet<2>& U, const LaneVectorSlots& fx,
                                const LaneMatrixSlots& jx) {
  for (int l = 0; l < 4; ++l)
    read_acceleration_jacobian_of(LaneOfJet<2, 4>{U, l}, fx.lane[l], jx.lane[l]);
}
void read_adjoint_derivatives(const LaneJet<3>& U, const LaneVectorSlots& fx,
                              const LaneMatrixSlots& jx, const LaneVectorSlots& gx,
                              const LaneMatrixSlots& hx, ConstLaneVectorView lambda) {
  for (int l = 0; l < 4; ++l)
    read_adjoint_derivatives_of(LaneOfJet<3, 4>{U, l}, fx.lane[l], jx.lane[l], gx.lane[l],
                                hx.lane[l], lambda.lane(l));
}

void acceleration(const Harmonics& model, const double* x, double* fx) {
  RowOutputs out;
  out.acceleration = {fx};
  evaluate_row<Kind::acceleration>(model, x, {}, out);
}

void acceleration_jacobian(const Harmonics& model, const double* x, double* fx, double* jx,
                           std::ptrdiff_t jx_stride) {
  RowOutputs out;
  out.acceleration = {fx};
  out.jacobian = {jx, 1, jx_stride};
  evaluate_row<Kind::acceleration_jacobian>(model, x, {}, out);
}

void adjoint_derivatives(const Harmonics& model, const double* x, double* fx, double* jx,
                         std::ptrdiff_t jx_stride, double* gx, double* hx, std::ptrdiff_t hx_stride,
                         const double* lambda) {
  RowOutputs out;
  out.acceleration = {fx};
  out.jacobian = {jx, 1, jx_stride};
  out.adjoint_gradient = {gx};
  out.adjoint_hessian = {hx, 1, hx_stride};
  evaluate_row<Kind::adjoint_derivatives>(model, x, {lambda}, out);
}

void acceleration_lanes(const Harmonics& model, ConstLaneVectorView x, const LaneVectorSlots& fx) {
  evaluate_group<Kind::acceleration, 4>(model, x, {}, group_outputs(fx));
}

void acceleration_jacobian_lanes(const Harmonics& model, ConstLaneVectorView x,
                                 const LaneVectorSlots& fx, const LaneMatrixSlots& jx) {
  evaluate_group<Kind::acceleration_jacobian, 4>(model, x, {}, group_outputs(fx, &jx));
}

void adjoint_derivatives_lanes(const Harmonics& model, ConstLaneVectorView x,
                               const LaneVectorSlots& fx, const LaneMatrixSlots& jx,
                               const LaneVectorSlots& gx, const LaneMatrixSlots& hx,
                               ConstLaneVectorView lambda) {
  evaluate_group<Kind::adjoint_derivatives, 4>(model, x, lambda, group_outputs(fx, &jx, &gx, &hx));
}

void acceleration_group(const Harmonics& model, ConstLaneVectorView x, const LaneVectorSlots& fx) {
  evaluate_group_of_four<Kind::acceleration>(model, x, {}, group_outputs(fx));
}

void acceleration_jacobian_group(const Harmonics& model, ConstLaneVectorView x,
                                 const LaneVectorSlots& fx, const LaneMatrixSlots& jx) {
  evaluate_group_of_four<Kind::acceleration_jacobian>(model, x, {}, group_outputs(fx, &jx));
}

void adjoint_derivatives_group(const Harmonics& model, ConstLaneVectorView x,
                               const LaneVectorSlots& fx, const LaneMatrixSlots& jx,
                               const LaneVectorSlots& gx, const LaneMatrixSlots& hx,
                               ConstLaneVectorView lambda) {
  evaluate_group_of_four<Kind::adjoint_derivatives>(model, x, lambda,
                                                    group_outputs(fx, &jx, &gx, &hx));
}

KESTRINE_TARGET_END
}  // namespace kestrine
