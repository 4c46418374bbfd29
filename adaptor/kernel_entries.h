// Where the adaptor's evaluations reach the kernel: the entries of one target
// (runtime/toolkit_entries.h), which the toolkit module chooses when it is loaded.
//
// The module holds the kernel's evaluation once per target of the run-time dispatch
// (runtime/dispatch.h), the adaptor's own code built for the baseline x86-64, and takes the
// target the numpy binding would take: the highest this processor runs, or the one
// KESTRINE_SIMD names, refused as there when the processor or the build lacks it. The
// solver's groups are that target's; the forms of one position and of the toolkit's four
// lanes those of the highest target below it whose groups are of four (avx2 where avx512 is
// chosen: dispatch::four_row_entries()). Builds
// without the dispatch's targets (the sanitizers') take their one kernel; the tests' eight-row
// builds take their eight-row target on any processor.
#pragma once

#include "kestrine/adaptor/kernel_target.h"
#include "toolkit_entries.h"

namespace kestrine::adaptor {

// The entries chosen at the first call and kept for every later one. Throws
// std::runtime_error where the dispatch refuses KESTRINE_SIMD (dispatch.h).
const dispatch::ToolkitEntries& kernel_entries();

}  // namespace kestrine::adaptor
