// One target's eight-row entries (eight_rows.h), as <target>_solver_entries; built with
// KESTRINE_TARGET_NAMESPACE naming the target and KESTRINE_GROUP_ROWS = 8.
#include "eight_rows.h"

#include "kestrine/evaluation.h"

namespace kestrine::solver {
KESTRINE_TARGET_BEGIN
namespace {

void acceleration(const Harmonics& model, const double (*x)[8], double* const* fx) {
  GroupOutputs<8> out;
  out.acceleration = lane_slots<8>(fx);
  evaluate_group<Kind::acceleration, 8>(model, {x}, {}, out);
}

void acceleration_jacobian(const Harmonics& model, const double (*x)[8], double* const* fx,
                           double (*jx)[9]) {
  GroupOutputs<8> out;
  out.acceleration = lane_slots<8>(fx);
  out.jacobian = lane_slots<8>(jx);
  evaluate_group<Kind::acceleration_jacobian, 8>(model, {x}, {}, out);
}

void adjoint_derivatives(const Harmonics& model, const double (*x)[8], double* const* fx,
                         double (*jx)[9], double* const* gx, double (*hx)[9],
                         const double (*lambda)[8]) {
  GroupOutputs<8> out;
  out.acceleration = lane_slots<8>(fx);
  out.jacobian = lane_slots<8>(jx);
  out.adjoint_gradient = lane_slots<8>(gx);
  out.adjoint_hessian = lane_slots<8>(hx);
  evaluate_group<Kind::adjoint_derivatives, 8>(model, {x}, {lambda}, out);
}

}  // namespace
KESTRINE_TARGET_END

extern const EightRowEntries KESTRINE_TARGET_TABLE(KESTRINE_TARGET_NAMESPACE, solver_entries);
const EightRowEntries KESTRINE_TARGET_TABLE(KESTRINE_TARGET_NAMESPACE, solver_entries) = {
    &acceleration,
    &acceleration_jacobian,
    &adjoint_derivatives,
#if defined(__AVX512F__)
    true,
#else
    false,
#endif
};

}  // namespace kestrine::solver
