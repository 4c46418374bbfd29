// What this processor runs of the instruction sets that the run-time choices of the
// evaluation code (the numpy binding's dispatch, the solver's groups of eight) choose among.
#pragma once

namespace kestrine {

struct ProcessorFeatures {
  bool avx2_fma = false;    // AVX2 and FMA
  bool avx512f_dq = false;  // AVX-512F and AVX-512DQ (with AVX2 and FMA)
};

// Read once per call from cpuid and XCR0; all false off x86-64.
ProcessorFeatures processor_features();

}  // namespace kestrine
