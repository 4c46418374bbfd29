// One target's eight-row entries (eight_rows.h), as <target>_solver_entries; built with
// KESTRINE_TARGET_NAMESPACE naming the target and KESTRINE_GROUP_ROWS = 8.
#include "eight_rows.h"

#include "kestrine/potential.h"

namespace kestrine::solver { KESTRINE_TARGET_BEGIN
namespace {

LaneVectorSlotsOf<8> vector_slots(double* const* slices) {
  LaneVectorSlotsOf<8> slots;
  for (int e = 0; e < 8; ++e) slots.lane[e] = {slices[e], 1};
  return slots;
}
LaneMatrixSlotsOf<8> matrix_slots(double (*matrices)[9]) {
  LaneMatrixSlotsOf<8> slots;
  for (int e = 0; e < 8; ++e) slots.lane[e] = {matrices[e], 1, 3};
  return slots;
}

void value(const Harmonics& model, const double (*x)[8], double* const* fx) {
  LaneJet<1, 8> U;
  potential_jet1_lanes(model, ConstLaneVectorViewOf<8>{x}, U);
  read_value(U, vector_slots(fx));
}

void value_jacobian(const Harmonics& model, const double (*x)[8], double* const* fx,
                    double (*jx)[9]) {
  LaneJet<2, 8> U;
  potential_jet2_lanes(model, ConstLaneVectorViewOf<8>{x}, U);
  read_value_jacobian(U, vector_slots(fx), matrix_slots(jx));
}

void value_adjoint(const Harmonics& model, const double (*x)[8], double* const* fx,
                   double (*jx)[9], double* const* gx, double (*hx)[9],
                   const double (*lambda)[8]) {
  LaneJet<3, 8> U;
  potential_jet3_lanes(model, ConstLaneVectorViewOf<8>{x}, U);
  read_adjoint(U, vector_slots(fx), matrix_slots(jx), vector_slots(gx), matrix_slots(hx),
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
