// Which target of the kernel's evaluation the adaptor runs (its choice: adaptor/kernel_entries.h).
#pragma once

namespace kestrine::adaptor {

// The name of the chosen target, as KESTRINE_SIMD names it (baseline, avx2, avx512), chosen
// at the first call of this or of any evaluation and kept; "kernel" in the builds of one
// kernel, the target's own name in the tests' eight-row builds. Throws std::runtime_error
// with the dispatch's message where it refuses KESTRINE_SIMD (runtime/dispatch.h).
const char* kernel_target();

}  // namespace kestrine::adaptor
