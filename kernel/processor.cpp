#include "kestrine/processor.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace kestrine {
namespace {

#if defined(__x86_64__)
struct ProcessorFeatures {
  bool avx2_fma = false;    // AVX2 and FMA
  bool avx512f_dq = false;  // AVX-512F and AVX-512DQ (with AVX2 and FMA)
};

// What the processor has and the operating system saves across context switches (Intel
// SDM vol. 1, 13.3 and 15.2): the AVX registers need XCR0 bits 1-2, the AVX-512 ones bits
// 5-7 as well. Read directly rather than through the compiler's run-time support, which
// not every toolchain of the wheels links.
ProcessorFeatures processor_features() {
  ProcessorFeatures f;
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
  return f;
}
#endif

struct TargetName {
  SimdTarget target;
  const char* name;
  const char* needs;
};

#define KESTRINE_TARGET_NAME(target, needs) {SimdTarget::target, #target, needs},
constexpr TargetName kTargets[] = {KESTRINE_FOR_EACH_TARGET(KESTRINE_TARGET_NAME)};
#undef KESTRINE_TARGET_NAME

const TargetName& entry_of(SimdTarget target) { return kTargets[static_cast<int>(target)]; }

// "baseline, avx2, avx512": the names this build knows.
std::string target_names() {
  std::string names;
  for (const TargetName& t : kTargets) names += std::string(names.empty() ? "" : ", ") + t.name;
  return names;
}

// Whether `requested` spells `name` in either case (ASCII alone, whatever the locale).
bool names_target(const char* requested, const char* name) {
  for (; *requested && *name; ++requested, ++name) {
    const char c = *requested;
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != *name) return false;
  }
  return *requested == *name;
}

}  // namespace

const char* name_of(SimdTarget target) { return entry_of(target).name; }

const char* needs_of(SimdTarget target) { return entry_of(target).needs; }

bool runs_here(SimdTarget target) {
#if defined(__x86_64__)
  static const ProcessorFeatures f = processor_features();
  switch (target) {
    case SimdTarget::baseline:
      return true;
    case SimdTarget::avx2:
      return f.avx2_fma;
    case SimdTarget::avx512:
      return f.avx512f_dq;
  }
  return false;
#else
  return target == SimdTarget::baseline;
#endif
}

std::optional<SimdTarget> requested_target() {
  const char* const requested = std::getenv("KESTRINE_SIMD");
  if (!requested || !*requested) return std::nullopt;
  for (const TargetName& t : kTargets)
    if (names_target(requested, t.name)) return t.target;
  throw std::runtime_error(std::string("KESTRINE_SIMD=") + requested +
                           " is not a target of this build (" + target_names() +
                           "; unset it for the highest this processor runs)");
}

}  // namespace kestrine
