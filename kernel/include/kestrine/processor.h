// The instruction-set targets of the evaluation code, what this processor runs of them, and
// the one choice among them that the run-time dispatch (runtime/dispatch.h) makes for every
// module that evaluates: the numpy binding, the JAX FFI module and the toolkit module.
//
// The policy: a consumer holds tables of entries built for some of the targets below
// (kestrine/target.h names them); the choice is the highest of its tables whose target this
// processor runs and, where the environment variable KESTRINE_SIMD names a target, not above
// that one. KESTRINE_SIMD is read and parsed by requested_target() alone: unset or empty it
// asks for nothing, and a name outside this build's list is refused there. On top of the
// choice, the dispatch refuses, at import, a target this processor does not run and an
// unknown name: the module does not load. Every target gives the same bits, so a choice
// changes nothing but the time.
#pragma once

#include <cstddef>
#include <optional>

namespace kestrine {

// This build's targets, lowest first: X(name, what its code needs of the processor). The
// build compiles the dispatch's code once per target with that target's flags
// (cmake/NumericFlags.cmake, KESTRINE_DISPATCH_TARGETS, in the same order).
#if defined(__x86_64__)
#define KESTRINE_FOR_EACH_TARGET(X) \
  X(baseline, "x86-64")             \
  X(avx2, "AVX2 and FMA")           \
  X(avx512, "AVX-512F and AVX-512DQ")
#else
#define KESTRINE_FOR_EACH_TARGET(X) X(baseline, "nothing beyond the baseline")
#endif

enum class SimdTarget {
#define KESTRINE_TARGET_ENUMERATOR(name, needs) name,
  KESTRINE_FOR_EACH_TARGET(KESTRINE_TARGET_ENUMERATOR)
#undef KESTRINE_TARGET_ENUMERATOR
};

// As KESTRINE_SIMD names it, and what its code needs (for messages).
const char* name_of(SimdTarget target);
const char* needs_of(SimdTarget target);

// Whether this processor runs the target's code: asked once, of cpuid and XCR0.
bool runs_here(SimdTarget target);

// The target KESTRINE_SIMD names, in either case ("AVX2" is avx2), read from the environment
// at each call; none when it is unset or empty. Throws std::runtime_error for any other value:
// "KESTRINE_SIMD=<value> is not a target of this build (<the targets>; unset it for the highest
// this processor runs)".
std::optional<SimdTarget> requested_target();

// One consumer's table of entries for one target.
template <class Table>
struct TargetTable {
  SimdTarget target;  // the instruction set its code needs
  const Table* table;
};

// The choice: the highest of `tables` (lowest target first) whose target this processor
// runs and, when `ceiling` names one, is not above it; null when there is none.
template <class Table, std::size_t N>
const TargetTable<Table>* choose(const TargetTable<Table> (&tables)[N],
                                 std::optional<SimdTarget> ceiling) {
  const TargetTable<Table>* chosen = nullptr;
  for (const TargetTable<Table>& candidate : tables)
    if (runs_here(candidate.target) && (!ceiling || candidate.target <= *ceiling))
      chosen = &candidate;
  return chosen;
}

}  // namespace kestrine
