// Which eight-row entries the solver operations use: those of the target that
// KESTRINE_EIGHT_ROW_TARGET names (avx512, or a test's eight-row build), if the build has one.
#include <cstdlib>
#include <cstring>

#include "eight_rows.h"
#include "kestrine/processor.h"

namespace kestrine::solver {

#ifdef KESTRINE_EIGHT_ROW_TARGET
extern const EightRowEntries KESTRINE_TARGET_TABLE(KESTRINE_EIGHT_ROW_TARGET, solver_entries);

namespace {

// KESTRINE_SIMD names the targets as the numpy binding's dispatch does; the two below
// avx512 have no eight-row groups.
bool fewer_lanes_requested() {
  const char* requested = std::getenv("KESTRINE_SIMD");
  return requested &&
         (std::strcmp(requested, "baseline") == 0 || std::strcmp(requested, "avx2") == 0);
}

const EightRowEntries* choose() {
  const EightRowEntries& entries =
      KESTRINE_TARGET_TABLE(KESTRINE_EIGHT_ROW_TARGET, solver_entries);
  if (fewer_lanes_requested()) return nullptr;
  if (entries.needs_avx512 && !processor_features().avx512f_dq) return nullptr;
  return &entries;
}

}  // namespace

const EightRowEntries* eight_row_entries() {
  static const EightRowEntries* const chosen = choose();
  return chosen;
}
#else
const EightRowEntries* eight_row_entries() { return nullptr; }
#endif

}  // namespace kestrine::solver
