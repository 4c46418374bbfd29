#include "kestrine/processor.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace kestrine {

// What the processor has and the operating system saves across context switches (Intel
// SDM vol. 1, 13.3 and 15.2): the AVX registers need XCR0 bits 1-2, the AVX-512 ones bits
// 5-7 as well. Read directly rather than through the compiler's run-time support, which
// not every toolchain of the wheels links.
ProcessorFeatures processor_features() {
  ProcessorFeatures f;
#if defined(__x86_64__)
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return f;
  if (!(c & bit_OSXSAVE) || !(c & bit_AVX) || !(c & bit_FMA)) return f;
  unsigned xcr0_low, xcr0_high;
  __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  const bool avx_state = (xcr0_low & 0x06) == 0x06;
  const bool avx512_state = (xcr0_low & 0xe6) == 0xe6;
  if (!avx_state || __get_cpuid_max(0, nullptr) < 7) return f;
  __cpuid_count(7, 0, a, b, c, d);
  f.avx2_fma = (b & bit_AVX2) != 0;
  f.avx512f_dq = f.avx2_fma && avx512_state && (b & bit_AVX512F) && (b & bit_AVX512DQ);
#endif
  return f;
}

}  // namespace kestrine
