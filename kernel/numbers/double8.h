// Eight binary64 lanes and the IEEE operations on them (kernel-internal), as double4.h has
// four: with AVX-512F one 512-bit register and every operation one instruction; elsewhere
// the portable lanes (portable_lanes.h), which the builds with eight-row groups on other
// machines use (kestrine/target.h). Each lane is rounded exactly as the scalar operation
// would round it, so both forms give the same bits.
//
// The tests also build the 512-bit form on machines without AVX-512F, with SIMDe's
// emulation of its instructions (KESTRINE_EMULATED_AVX512F), which carries each out on two
// AVX2 halves with the same roundings: so the source of this form runs, and is held to the
// single-input bits, wherever the tests run.
#pragma once

#include <cmath>
#include <cstdint>

#include "kestrine/inline.h"
#include "kestrine/target.h"
#include "kestrine/taylor_jet.h"
#include "numbers/double4.h"

#if defined(__AVX512F__)
#include <immintrin.h>
#define KESTRINE_ZMM_FORM 1
#elif defined(KESTRINE_EMULATED_AVX512F)
#define SIMDE_ENABLE_NATIVE_ALIASES
#include <simde/x86/avx512.h>
#define KESTRINE_ZMM_FORM 1
#endif

namespace kestrine::detail::simd {
KESTRINE_TARGET_BEGIN

#if defined(KESTRINE_ZMM_FORM)

struct Double8 {
  __m512d v;
};

KESTRINE_INLINE Double8 load8(const double* aligned) { return {_mm512_load_pd(aligned)}; }
KESTRINE_INLINE void store(double* aligned, Double8 a) { _mm512_store_pd(aligned, a.v); }
KESTRINE_INLINE Double8 filled_like(Double8, double v) { return {_mm512_set1_pd(v)}; }

// One rounding each, lane by lane, as the same operators on double.
KESTRINE_INLINE Double8 operator+(Double8 a, Double8 b) { return {_mm512_add_pd(a.v, b.v)}; }
KESTRINE_INLINE Double8 operator-(Double8 a, Double8 b) { return {_mm512_sub_pd(a.v, b.v)}; }
KESTRINE_INLINE Double8 operator*(Double8 a, Double8 b) { return {_mm512_mul_pd(a.v, b.v)}; }
KESTRINE_INLINE Double8 operator/(Double8 a, Double8 b) { return {_mm512_div_pd(a.v, b.v)}; }
// a * b + c with one rounding.
KESTRINE_INLINE Double8 fma(Double8 a, Double8 b, Double8 c) {
  return {_mm512_fmadd_pd(a.v, b.v, c.v)};
}
// The sign bit flipped, as -x on double. (AVX-512F has no floating-point xor; the integer
// one flips the same bit.)
KESTRINE_INLINE Double8 operator-(Double8 a) {
  return {_mm512_castsi512_pd(
      _mm512_xor_si512(_mm512_castpd_si512(a.v), _mm512_set1_epi64(INT64_MIN)))};
}

// Bit l set where |lane l| < t, or where |lane l| > t: ordered comparisons, false for a
// NaN lane.
KESTRINE_INLINE int lanes_below(Double8 a, double t) {
  return int(_mm512_cmp_pd_mask(_mm512_abs_pd(a.v), _mm512_set1_pd(t), _CMP_LT_OQ));
}
KESTRINE_INLINE int lanes_above(Double8 a, double t) {
  return int(_mm512_cmp_pd_mask(_mm512_abs_pd(a.v), _mm512_set1_pd(t), _CMP_GT_OQ));
}
template <>
KESTRINE_INLINE Double8 load_lanes<Double8>(const double* aligned) {
  return load8(aligned);
}

#else

using Double8 = PortableLanes<8>;

template <>
KESTRINE_INLINE Double8 load_lanes<Double8>(const double* aligned) {
  return load_portable<8>(aligned);
}

#endif

KESTRINE_TARGET_END
}  // namespace kestrine::detail::simd
