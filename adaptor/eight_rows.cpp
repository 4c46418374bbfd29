// One target's eight-row entries (eight_rows.h), as <target>_solver_entries; built with
// KESTRINE_TARGET_NAMESPACE naming the target and KESTRINE_GROUP_ROWS = 8.
#include "eight_rows.h"

#include "kestrine/potential.h"

namespace kestrine::solver { KESTRINE_TARGET_BEGIN
namespace {

void value(const Harmonics& model, const double (*x)[8], double* const* fx) {
  LaneJet<1, 8> U;
  potential_jet1_lanes(model, ConstLaneVectorViewOf<8>{x}, U);
  read_value(U, lane_slots<8>(fx));
}

void value_jacobian(const Harmonics& model, const double (*x)[8], double* const* fx,
                    double (*jx)[9]) {
  LaneJet<2, 8> U;
  potential_jet2_lanes(model, ConstLaneVectorViewOf<8>{x}, U);
  read_value_jacobian(U, lane_slots<8>(fx), lane_slots<8>(jx));
}

void value_adjoint(const Harmonics& model, const double (*x)[8], double* const* fx,
                   double (*jx)[9], double* const* gx, double (*hx)[9],
                   const double (*lambda)[8]) {
  LaneJet<3, 8> U;
  potential_jet3_lanes(model, ConstLaneVectorViewOf<8>{x}, U);
  read_adjoint(U, lane_slots<8>(fx), lane_slots<8>(jx), lane_slots<8>(gx), lane_slots<8>(hx),
               ConstLaneVectorViewOf<8>{lambda});
}

}  // namespace
KESTRINE_TARGET_END

extern const EightRowEntries KESTRINE_TARGET_TABLE(KESTRINE_TARGET_NAMESPACE, solver_entries);
const EightRowEntries KESTRINE_TARGET_TABLE(KESTRINE_TARGET_NAMESPACE, solver_entries) = {
    &value, &value_jacobian, &value_adjoint,
#if defined(__AVX512F__)
    true,
#else
    false,
#endif
};

}  // namespace kestrine::solver
