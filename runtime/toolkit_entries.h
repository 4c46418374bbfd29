// The kernel's evaluations that the toolkit module (adaptor/) reaches through the run-time
// dispatch, with arguments whose layout is the same in every target: plain arrays, where the
// kernel's own views are types of each target's namespace (kestrine/target.h).
//
// Positions side by side: coordinate k of lane l at x[k][l], aligned as the lanes load them.
// In a group's entries lane l's outputs are at fx[l] and gx[l] (three numbers) and jx[l] and
// hx[l] (3 x 3, column-major), its multipliers at lambda[k][l]; the group's lanes are all
// accepted (first_refused_lane_of) and each gets the bits of the one-position form. In the
// packet entries the four lanes of every output sit side by side too (element k of lane l at
// 4 k + l, a matrix's columns `column_step` numbers apart), refused lanes as row_groups.h's
// groups of four say.
#pragma once

#include <cstddef>

#include "kestrine/evaluation.h"
#include "kestrine/harmonics.h"
#include "kestrine/potential.h"
#include "kestrine/row_groups.h"
#include "kestrine/target.h"

namespace kestrine::dispatch {

template <int Lanes>
struct GroupEntries {
  void (*acceleration)(const Harmonics& model, const double (*x)[Lanes], double* const* fx);
  void (*acceleration_jacobian)(const Harmonics& model, const double (*x)[Lanes], double* const* fx,
                                double (*jx)[9]);
  void (*adjoint_derivatives)(const Harmonics& model, const double (*x)[Lanes], double* const* fx,
                              double (*jx)[9], double* const* gx, double (*hx)[9],
                              const double (*lambda)[Lanes]);
};

// The forms of one position (kestrine/potential.h) and of the toolkit's four lanes in its
// packets.
struct PositionEntries {
  decltype(&kestrine::acceleration) acceleration;
  decltype(&kestrine::acceleration_jacobian) acceleration_jacobian;
  decltype(&kestrine::adjoint_derivatives) adjoint_derivatives;
  void (*acceleration_packets)(const Harmonics& model, const double (*x)[4], double* fx);
  void (*acceleration_jacobian_packets)(const Harmonics& model, const double (*x)[4], double* fx,
                                        double* jx, std::ptrdiff_t jx_column_step);
  void (*adjoint_derivatives_packets)(const Harmonics& model, const double (*x)[4], double* fx,
                                      double* jx, std::ptrdiff_t jx_column_step, double* gx,
                                      double* hx, std::ptrdiff_t hx_column_step,
                                      const double (*lambda)[4]);
};

struct ToolkitEntries {
  PositionEntries positions;
  // The solver's groups: of the target's rows (kGroupRows), the other width's entries null.
  GroupEntries<4> four_rows;
  GroupEntries<8> eight_rows;
};

KESTRINE_TARGET_BEGIN
namespace toolkit_forms {

template <int Lanes>
void acceleration(const Harmonics& model, const double (*x)[Lanes], double* const* fx) {
  GroupOutputs<Lanes> out;
  out.acceleration = lane_slots<Lanes>(fx);
  evaluate_group<Kind::acceleration, Lanes>(model, {x}, {}, out);
}

template <int Lanes>
void acceleration_jacobian(const Harmonics& model, const double (*x)[Lanes], double* const* fx,
                           double (*jx)[9]) {
  GroupOutputs<Lanes> out;
  out.acceleration = lane_slots<Lanes>(fx);
  out.jacobian = lane_slots<Lanes>(jx);
  evaluate_group<Kind::acceleration_jacobian, Lanes>(model, {x}, {}, out);
}

template <int Lanes>
void adjoint_derivatives(const Harmonics& model, const double (*x)[Lanes], double* const* fx,
                         double (*jx)[9], double* const* gx, double (*hx)[9],
                         const double (*lambda)[Lanes]) {
  GroupOutputs<Lanes> out;
  out.acceleration = lane_slots<Lanes>(fx);
  out.jacobian = lane_slots<Lanes>(jx);
  out.adjoint_gradient = lane_slots<Lanes>(gx);
  out.adjoint_hessian = lane_slots<Lanes>(hx);
  evaluate_group<Kind::adjoint_derivatives, Lanes>(model, {x}, {lambda}, out);
}

template <int Lanes>
constexpr GroupEntries<Lanes> group_entries() {
  return {&acceleration<Lanes>, &acceleration_jacobian<Lanes>, &adjoint_derivatives<Lanes>};
}

inline void acceleration_packets(const Harmonics& model, const double (*x)[4], double* fx) {
  acceleration_group(model, {x}, side_by_side_slots<4>(fx));
}

inline void acceleration_jacobian_packets(const Harmonics& model, const double (*x)[4], double* fx,
                                          double* jx, std::ptrdiff_t jx_column_step) {
  acceleration_jacobian_group(model, {x}, side_by_side_slots<4>(fx),
                              side_by_side_slots<4>(jx, jx_column_step));
}

inline void adjoint_derivatives_packets(const Harmonics& model, const double (*x)[4], double* fx,
                                        double* jx, std::ptrdiff_t jx_column_step, double* gx,
                                        double* hx, std::ptrdiff_t hx_column_step,
                                        const double (*lambda)[4]) {
  adjoint_derivatives_group(model, {x}, side_by_side_slots<4>(fx),
                            side_by_side_slots<4>(jx, jx_column_step), side_by_side_slots<4>(gx),
                            side_by_side_slots<4>(hx, hx_column_step), {lambda});
}

}  // namespace toolkit_forms

// The entries of the target this file is compiled for.
constexpr ToolkitEntries toolkit_entries_here() {
  constexpr PositionEntries positions = {&kestrine::acceleration,
                                         &kestrine::acceleration_jacobian,
                                         &kestrine::adjoint_derivatives,
                                         &toolkit_forms::acceleration_packets,
                                         &toolkit_forms::acceleration_jacobian_packets,
                                         &toolkit_forms::adjoint_derivatives_packets};
#if KESTRINE_GROUP_ROWS == 8
  return {positions, {}, toolkit_forms::group_entries<8>()};
#else
  return {positions, toolkit_forms::group_entries<4>(), {}};
#endif
}

KESTRINE_TARGET_END
}  // namespace kestrine::dispatch
