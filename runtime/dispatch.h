// The kernel's evaluations for the instruction set of this processor, chosen once when the
// binding (the numpy binding, or the toolkit module) is loaded.
//
// The binding holds the evaluation code once per target (the kernel and threaded_batches.cpp built
// with each target's flags, each in its own inline namespace: kestrine/target.h); the model is one
// for all. Every target gives the same bits: each operation rounds as the kernel says, whatever the
// register width, and std::fma is fused on every one (an instruction, or the C library's correctly
// rounded fma on the baseline).
#pragma once

#include "threaded_batches.h"
#include "toolkit_entries.h"

namespace kestrine::dispatch {

// What the bindings evaluate through the dispatch, one pointer per function; each target's
// build of target_entry.cpp fills one. A new evaluation of a binding adds its member here
// and its function there.
struct Entries {
  decltype(&batch::evaluate) evaluate;  // the numpy binding's batches
  ToolkitEntries toolkit;               // the toolkit module's (toolkit_entries.h)
};

struct Target {
  const char* name;  // as KESTRINE_SIMD names it: baseline, avx2 or avx512
  const Entries* entries;
};

// The target of this process, chosen at the first call and kept for every later one (each
// module that evaluates calls it when it is loaded, so that a refusal comes as an
// ImportError): the choice of kestrine/processor.h among this build's targets, all of which
// have entries. Throws std::runtime_error when KESTRINE_SIMD names a target this processor
// does not run (the message says which it runs) or no target of this build.
const Target& selected();

// The entries of the highest target not above selected() whose batches take groups of four
// rows (kestrine/target.h): the toolkit module's forms of one position and of four lanes gain
// nothing from the registers of eight and run slower in the avx512 target's code
// (docs/performance.md), so they are taken from here. Throws as selected() does.
const Entries& four_row_entries();

}  // namespace kestrine::dispatch
