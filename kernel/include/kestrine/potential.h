// The harmonic potential of a Harmonics model, evaluated by the Cartesian recursion in
// truncated Taylor arithmetic, and the derivative read-outs built on it.
//
// Units: gravitational parameter 1, reference radius 1; positions in reference radii. The
// sum runs over degrees 2 .. degree and orders 0 .. min(n, order); the acceleration is
// +grad U. Every result is fixed to the last bit by the order of its floating-point
// operations (which of them are fused included); the single-input and four-lane forms give
// the same bits.
//
// Every evaluation throws std::invalid_argument "Non-finite or zero harmonic radius"
// unless x x + y y + z z is positive and finite (a positive subnormal passes, and then the
// results are not finite), and "Invalid spherical-harmonic coefficients or degree/order"
// when the model's public members were changed so that its factor table or matrices no
// longer cover its degree and order (recursion_factors.h). Nothing else is checked, nothing
// is allocated, and the model is only read, so any number of threads may evaluate one model
// at once.
//
// The four-lane forms evaluate a group whose every lane passes the radius test with the
// four positions side by side (each floating-point operation once for the four lanes, with
// the rounding it has for one): lane l is what the single-input form gives for lane l. The
// batching layer (row_groups.h) decides which groups go so and which row by row.
#pragma once

#include <cstddef>

#include "kestrine/harmonics.h"
#include "kestrine/target.h"
#include "kestrine/taylor_jet.h"

namespace kestrine {
KESTRINE_TARGET_BEGIN

// U and its partial derivatives up to order K about `position` (three contiguous numbers),
// each divided by its factorial weight (the coefficients of the TaylorJet). The radius is
// tested before anything else.
TaylorJet<1> potential_jet1(const Harmonics& model, const double* position);
TaylorJet<2> potential_jet2(const Harmonics& model, const double* position);
TaylorJet<3> potential_jet3(const Harmonics& model, const double* position);

// The point routines (evaluate_row of evaluation.h): x, fx, gx, lambda are three contiguous
// numbers; a matrix argument is column-major with its outer stride (distance between column
// starts) in numbers. Outputs are assigned (never accumulated), only after the evaluation,
// and in the order f, then J, g, H element by element as read_adjoint_derivatives below
// writes them (so outputs that share storage resolve alike in every form); on refusal they
// keep their contents.
//   acceleration:          f = grad U.
//   acceleration_jacobian: f, J(j, k) = d^2 U / dx_j dx_k (exactly symmetric).
//   adjoint_derivatives:   f, J, g = J^T lambda (each element one chain of fused
//                          multiply-adds over k), H(j, k) = sum over l of
//                          lambda_l d^3 U / dx_j dx_k dx_l (likewise over l; exactly
//                          symmetric).
void acceleration(const Harmonics& model, const double* x, double* fx);
void acceleration_jacobian(const Harmonics& model, const double* x, double* fx, double* jx,
                           std::ptrdiff_t jx_stride);
void adjoint_derivatives(const Harmonics& model, const double* x, double* fx, double* jx,
                         std::ptrdiff_t jx_stride, double* gx, double* hx, std::ptrdiff_t hx_stride,
                         const double* lambda);

// Whether the evaluations accept a position: r^2 = (x x + y y) + z z, rounded as the
// recursion forms it, positive and finite (a positive subnormal passes). Every entry point
// throws "Non-finite or zero harmonic radius" (kRadiusRefusal, evaluation.h) exactly where
// this is false.
bool accepts_position(const double* position);
// Throws std::invalid_argument with kRadiusRefusal.
[[noreturn]] void throw_radius_error();

// Where the numbers of one evaluation's output go: element k of a vector at p[k * step],
// element (i, j) of a matrix at p[i * row_step + j * column_step]. A column-major matrix
// with outer stride s has steps (1, s); a row-major 3 x 3 block has (3, 1).
struct VectorSlots {
  double* p = nullptr;
  std::ptrdiff_t step = 1;
  double& operator[](int k) const { return p[k * step]; }
};
struct ConstVectorSlots {
  const double* p = nullptr;
  std::ptrdiff_t step = 1;
  double operator[](int k) const { return p[k * step]; }
};
struct MatrixSlots {
  double* p = nullptr;
  std::ptrdiff_t row_step = 1, column_step = 3;
  double& operator()(int i, int j) const { return p[i * row_step + j * column_step]; }
};

// Positions (or multipliers) side by side, four (or eight, in the builds with eight-row
// groups: kestrine/target.h): coordinate k of lane l at v[k][l], each coordinate's lanes
// contiguous and aligned to their size. The toolkit's packet vectors are laid out so, and are
// read in place.
template <int Lanes>
struct ConstLaneVectorViewOf {
  const double (*v)[Lanes];
  ConstVectorSlots lane(int l) const { return {&v[0][l], Lanes}; }
  // Lane l's three numbers into p[0 .. 2].
  void copy_lane(int l, double* p) const {
    for (int k = 0; k < 3; ++k) p[k] = v[k][l];
  }
};
using ConstLaneVectorView = ConstLaneVectorViewOf<4>;
// The outputs of four (eight) evaluations: the slots of each lane, anywhere.
template <class Slots, int Lanes>
struct LaneSlotsOf {
  Slots lane[Lanes];
};
template <int Lanes>
using LaneVectorSlotsOf = LaneSlotsOf<VectorSlots, Lanes>;
template <int Lanes>
using LaneMatrixSlotsOf = LaneSlotsOf<MatrixSlots, Lanes>;
using LaneVectorSlots = LaneVectorSlotsOf<4>;
using LaneMatrixSlots = LaneMatrixSlotsOf<4>;

// The slots of `Lanes` lanes, lane l's being slot_of(l) (a VectorSlots or a MatrixSlots):
// every lane-slot maker below and in the batches is this one.
template <int Lanes, class SlotOf>
auto lane_slots_of(SlotOf&& slot_of) {
  LaneSlotsOf<decltype(slot_of(0)), Lanes> slots;
  for (int l = 0; l < Lanes; ++l) slots.lane[l] = slot_of(l);
  return slots;
}
// The slots of lanes whose outputs lie apart: lane l's vector at vectors[l], its 3 x 3
// matrix column-major at matrices[l].
template <int Lanes>
LaneVectorSlotsOf<Lanes> lane_slots(double* const* vectors) {
  return lane_slots_of<Lanes>([&](int l) { return VectorSlots{vectors[l]}; });
}
template <int Lanes>
LaneMatrixSlotsOf<Lanes> lane_slots(double (*matrices)[9]) {
  return lane_slots_of<Lanes>([&](int l) { return MatrixSlots{matrices[l]}; });
}
// The slots of lanes stored side by side from `lanes`: element k of lane l's vector at
// lanes[Lanes k + l]; element (i, j) of lane l's matrix at lanes[Lanes i + column_step j + l].
template <int Lanes>
LaneVectorSlotsOf<Lanes> side_by_side_slots(double* lanes) {
  return lane_slots_of<Lanes>([&](int l) { return VectorSlots{lanes + l, Lanes}; });
}
template <int Lanes>
LaneMatrixSlotsOf<Lanes> side_by_side_slots(double* lanes, std::ptrdiff_t column_step) {
  return lane_slots_of<Lanes>([&](int l) { return MatrixSlots{lanes + l, Lanes, column_step}; });
}

// Storage for four (eight) evaluations, structure of arrays: coordinate (or component) k of
// lane l is v[k][l]. A LaneMatrixOf holds 3 x 3 matrices, column-major: element (i, j) of
// lane l is v[i + 3 j][l]. A LaneJet holds four (eight) jets: coefficient i of lane l is
// v[i][l].
template <int Lanes>
struct alignas(8 * Lanes) LaneVectorOf {
  double v[3][Lanes];
  operator ConstLaneVectorViewOf<Lanes>() const { return {v}; }
  operator LaneVectorSlotsOf<Lanes>() { return side_by_side_slots<Lanes>(&v[0][0]); }
};
using LaneVector = LaneVectorOf<4>;
template <int Lanes>
struct alignas(8 * Lanes) LaneMatrixOf {
  double v[9][Lanes];
  operator LaneMatrixSlotsOf<Lanes>() { return side_by_side_slots<Lanes>(&v[0][0], 3 * Lanes); }
};
using LaneMatrix = LaneMatrixOf<4>;
template <int K, int Lanes = 4>
struct alignas(8 * Lanes) LaneJet {
  static constexpr int order = K;
  static constexpr int size = coefficient_count(K);
  double v[coefficient_count(K)][Lanes];
};

// The first lane whose position accepts_position refuses, or Lanes when every lane passes.
template <int Lanes>
int first_refused_lane_of(ConstLaneVectorViewOf<Lanes> x) {
  for (int lane = 0; lane < Lanes; ++lane) {
    double p[3];
    x.copy_lane(lane, p);
    if (!accepts_position(p)) return lane;
  }
  return Lanes;
}
inline int first_refused_lane(ConstLaneVectorView x) { return first_refused_lane_of<4>(x); }

// Four-lane forms (evaluate_group of evaluation.h), for a group whose every lane is
// accepted (first_refused_lane(x) == 4; row_groups.h takes any group): lane l of every output is
// what the point routine gives for lane l of the inputs, bit for bit, written lane by lane
// in the point routine's order.
void acceleration_lanes(const Harmonics& model, ConstLaneVectorView x, const LaneVectorSlots& fx);
void acceleration_jacobian_lanes(const Harmonics& model, ConstLaneVectorView x,
                                 const LaneVectorSlots& fx, const LaneMatrixSlots& jx);
void adjoint_derivatives_lanes(const Harmonics& model, ConstLaneVectorView x,
                               const LaneVectorSlots& fx, const LaneMatrixSlots& jx,
                               const LaneVectorSlots& gx, const LaneMatrixSlots& hx,
                               ConstLaneVectorView lambda);
// The potential jets of four accepted positions: lane l of U is potential_jetK at lane l of
// x, bit for bit.
void potential_jet1_lanes(const Harmonics& model, ConstLaneVectorView x, LaneJet<1>& U);
void potential_jet2_lanes(const Harmonics& model, ConstLaneVectorView x, LaneJet<2>& U);
void potential_jet3_lanes(const Harmonics& model, ConstLaneVectorView x, LaneJet<3>& U);

#if KESTRINE_GROUP_ROWS == 8
// Eight accepted positions side by side, in the builds with eight-row groups (one 512-bit
// register each on AVX-512F, the portable eight-lane numbers elsewhere): lane l of U is, bit
// for bit, the single-input jet of lane l.
void potential_jet1_lanes(const Harmonics& model, ConstLaneVectorViewOf<8> x, LaneJet<1, 8>& U);
void potential_jet2_lanes(const Harmonics& model, ConstLaneVectorViewOf<8> x, LaneJet<2, 8>& U);
void potential_jet3_lanes(const Harmonics& model, ConstLaneVectorViewOf<8> x, LaneJet<3, 8>& U);
#endif

// Read-outs of the potential jets (those of evaluation.h's evaluations). The potential itself
// is coefficient 0 of the jet; the outputs are those of acceleration, acceleration_jacobian
// and adjoint_derivatives, written in their order, so potential_jetK followed by a read-out
// gives the numbers of the evaluation of order K.
void read_acceleration(const TaylorJet<1>& U, VectorSlots fx);
void read_acceleration_jacobian(const TaylorJet<2>& U, VectorSlots fx, MatrixSlots jx);
void read_adjoint_derivatives(const TaylorJet<3>& U, VectorSlots fx, MatrixSlots jx, VectorSlots gx,
                              MatrixSlots hx, ConstVectorSlots lambda);
// The same for four jets, lane by lane.
void read_acceleration(const LaneJet<1>& U, const LaneVectorSlots& fx);
void read_acceleration_jacobian(const LaneJet<2>& U, const LaneVectorSlots& fx,
                                const LaneMatrixSlots& jx);
void read_adjoint_derivatives(const LaneJet<3>& U, const LaneVectorSlots& fx,
                              const LaneMatrixSlots& jx, const LaneVectorSlots& gx,
                              const LaneMatrixSlots& hx, ConstLaneVectorView lambda);

KESTRINE_TARGET_END
}  // namespace kestrine
