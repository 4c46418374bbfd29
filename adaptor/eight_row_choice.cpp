// Which eight-row entries the solver operations use: those of the target that
// KESTRINE_EIGHT_ROW_TARGET names (avx512, or a test's eight-row build), if the build has one,
// where the choice of kestrine/processor.h takes them.
#include <stdexcept>

#include "eight_rows.h"
#include "kestrine/processor.h"

namespace kestrine::solver {

#ifdef KESTRINE_EIGHT_ROW_TARGET
extern const EightRowEntries KESTRINE_TARGET_TABLE(KESTRINE_EIGHT_ROW_TARGET, solver_entries);

const EightRowEntries* choose_eight_row_entries() {
  const EightRowEntries& entries = KESTRINE_TARGET_TABLE(KESTRINE_EIGHT_ROW_TARGET, solver_entries);
  // Groups of eight are the avx512 target's; a test's eight-row build made with the
  // baseline's flags stands for it on any processor.
#if defined(__x86_64__)
  const SimdTarget needs = entries.needs_avx512 ? SimdTarget::avx512 : SimdTarget::baseline;
#else
  const SimdTarget needs = SimdTarget::baseline;
#endif
  const TargetTable<EightRowEntries> tables[] = {{needs, &entries}};
  try {
    const TargetTable<EightRowEntries>* chosen = choose(tables, requested_target());
    return chosen ? chosen->table : nullptr;
  } catch (const std::runtime_error&) {
    return nullptr;  // KESTRINE_SIMD names no target: groups of four, right everywhere
  }
}
#else
const EightRowEntries* choose_eight_row_entries() { return nullptr; }
#endif

const EightRowEntries* eight_row_entries() {
  static const EightRowEntries* const chosen = choose_eight_row_entries();
  return chosen;
}

}  // namespace kestrine::solver
