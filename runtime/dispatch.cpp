#include "dispatch.h"

#include <stdexcept>
#include <string>

#include "kestrine/processor.h"

namespace kestrine::dispatch {

#define KESTRINE_DECLARE_ENTRIES(target, needs) \
  extern const Entries KESTRINE_TARGET_TABLE(target, entries);
KESTRINE_FOR_EACH_TARGET(KESTRINE_DECLARE_ENTRIES)
#undef KESTRINE_DECLARE_ENTRIES

namespace {

#define KESTRINE_ENTRIES_OF(target, needs) \
  {SimdTarget::target, &KESTRINE_TARGET_TABLE(target, entries)},
constexpr TargetTable<Entries> kTables[] = {KESTRINE_FOR_EACH_TARGET(KESTRINE_ENTRIES_OF)};
#undef KESTRINE_ENTRIES_OF

// The dispatch's rule on top of the choice: a target KESTRINE_SIMD names is taken or
// refused, never replaced by a lower one.
Target choose_target() {
  const std::optional<SimdTarget> requested = requested_target();
  const TargetTable<Entries>& chosen = *choose(kTables, requested);  // baseline runs anywhere
  if (requested && chosen.target != *requested)
    throw std::runtime_error(std::string("KESTRINE_SIMD=") + name_of(*requested) + " needs " +
                             needs_of(*requested) +
                             ", which this processor lacks; it runs up to KESTRINE_SIMD=" +
                             name_of(choose(kTables, std::nullopt)->target));
  return {name_of(chosen.target), chosen.table};
}

}  // namespace

const Target& selected() {
  static const Target target = choose_target();
  return target;
}

const Entries& four_row_entries() {
  static const Entries* const entries = [] {
    const Entries* chosen = selected().entries;
    const Entries* four_rows = chosen;
    for (const TargetTable<Entries>& candidate : kTables) {
      if (runs_here(candidate.target) && candidate.table->toolkit.four_rows.acceleration)
        four_rows = candidate.table;
      if (candidate.table == chosen) break;
    }
    return four_rows;
  }();
  return *entries;
}

}  // namespace kestrine::dispatch
