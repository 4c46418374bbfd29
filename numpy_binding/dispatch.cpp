#include "dispatch.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace kestrine::dispatch {

extern const Entries baseline_entries;
#if defined(__x86_64__)
extern const Entries avx2_entries;
extern const Entries avx512_entries;
#endif

namespace {

struct Candidate {
  Target target;
  const char* needs;  // the instructions it needs, for the message that refuses it
  bool runs_here;
};

#if defined(__x86_64__)
// What the processor has and the operating system saves across context switches, read
// from cpuid and XCR0 (Intel SDM vol. 1, 13.3 and 15.2): the AVX registers need XCR0 bits
// 1-2, the AVX-512 ones bits 5-7 as well. Read directly rather than through the compiler's
// run-time support, which not every toolchain of the wheels links.
struct Features {
  bool avx2_fma = false;
  bool avx512f_dq = false;
};

Features processor_features() {
  unsigned a, b, c, d;
  Features f;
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

// This build's targets, lowest first.
#if defined(__x86_64__)
constexpr int kTargets = 3;
#else
constexpr int kTargets = 1;
#endif

using Candidates = Candidate[kTargets];

const Candidates& candidates() {
#if defined(__x86_64__)
  static const Features f = processor_features();
  static const Candidates all = {
      {{"baseline", &baseline_entries}, "x86-64", true},
      {{"avx2", &avx2_entries}, "AVX2 and FMA", f.avx2_fma},
      {{"avx512", &avx512_entries}, "AVX-512F and AVX-512DQ", f.avx512f_dq}};
#else
  static const Candidates all = {{{"baseline", &baseline_entries}, "", true}};
#endif
  return all;
}

}  // namespace

const Target& choose_target(const char* requested) {
  const Candidates& all = candidates();
  const Candidate* highest = &all[0];
  for (const Candidate& c : all)
    if (c.runs_here) highest = &c;
  if (!requested || !*requested) return highest->target;

  std::string names;
  for (const Candidate& c : all) {
    if (std::strcmp(requested, c.target.name) == 0) {
      if (c.runs_here) return c.target;
      throw std::runtime_error(std::string("KESTRINE_SIMD=") + requested + " needs " + c.needs +
                               ", which this processor lacks; it runs up to KESTRINE_SIMD=" +
                               highest->target.name);
    }
    names += std::string(names.empty() ? "" : ", ") + c.target.name;
  }
  throw std::runtime_error(std::string("KESTRINE_SIMD=") + requested +
                           " is not a target of this build (" + names +
                           "; unset it for the highest this processor runs)");
}

const Target& selected() {
  static const Target& target = choose_target(std::getenv("KESTRINE_SIMD"));
  return target;
}

}  // namespace kestrine::dispatch
