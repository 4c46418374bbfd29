// Four binary64 lanes and the IEEE operations on them (kernel-internal).
//
// With AVX2 and FMA a Double4 is one 256-bit register and every operation one instruction;
// elsewhere it is an array of four doubles and every operation a loop over the lanes with
// the same operation (std::fma for the fused multiply-add, std::sqrt for the square root,
// both correctly rounded by definition). Each lane is rounded exactly as the scalar
// operation would round it, so both forms give the same bits.
#pragma once

#include <cmath>

#include "kestrine/inline.h"
#include "kestrine/target.h"
#include "kestrine/taylor_jet.h"
#include "numbers/portable_lanes.h"

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#define KESTRINE_AVX2_LANES 1
#endif

// A point that no load or store is moved across, between the coefficients of a long
// unrolled pass through memory. Left alone, clang++ hoists the loads of coefficients far
// ahead, runs out of registers and spills what it loaded; g++ keeps them near their use by
// itself and schedules worse with the barrier. Only the order of instructions changes,
// never an operation.
#if defined(__clang__)
#define KESTRINE_SCHEDULE_HERE() asm volatile("" ::: "memory")
#else
#define KESTRINE_SCHEDULE_HERE() static_cast<void>(0)
#endif

namespace kestrine::detail::simd {
KESTRINE_TARGET_BEGIN

#ifdef KESTRINE_AVX2_LANES

// One 256-bit register; a structure so that it can be a template argument as it is.
struct Double4 {
  __m256d v;
};

KESTRINE_INLINE Double4 zero() { return {_mm256_setzero_pd()}; }
KESTRINE_INLINE Double4 splat(double v) { return {_mm256_set1_pd(v)}; }
// Lane 0 first.
KESTRINE_INLINE Double4 lanes(double l0, double l1, double l2, double l3) {
  return {_mm256_set_pd(l3, l2, l1, l0)};
}
KESTRINE_INLINE Double4 load(const double* aligned) { return {_mm256_load_pd(aligned)}; }
KESTRINE_INLINE void store(double* aligned, Double4 a) { _mm256_store_pd(aligned, a.v); }

// One rounding each, lane by lane, as the same operators on double.
KESTRINE_INLINE Double4 operator+(Double4 a, Double4 b) { return {_mm256_add_pd(a.v, b.v)}; }
KESTRINE_INLINE Double4 operator-(Double4 a, Double4 b) { return {_mm256_sub_pd(a.v, b.v)}; }
KESTRINE_INLINE Double4 operator*(Double4 a, Double4 b) { return {_mm256_mul_pd(a.v, b.v)}; }
KESTRINE_INLINE Double4 operator/(Double4 a, Double4 b) { return {_mm256_div_pd(a.v, b.v)}; }
KESTRINE_INLINE Double4 sqrt(Double4 a) { return {_mm256_sqrt_pd(a.v)}; }
// a * b + c with one rounding.
KESTRINE_INLINE Double4 fma(Double4 a, Double4 b, Double4 c) {
  return {_mm256_fmadd_pd(a.v, b.v, c.v)};
}
// The sign bit flipped, as -x on double (not 0 - a, which turns +0 into +0).
KESTRINE_INLINE Double4 operator-(Double4 a) { return {_mm256_xor_pd(a.v, _mm256_set1_pd(-0.0))}; }

// Lanes of b where Mask has a bit, lanes of a elsewhere. (Template parameters, so that the
// immediates are constants also in unoptimised builds.)
template <int Mask>
KESTRINE_INLINE Double4 blend(Double4 a, Double4 b) {
  return {_mm256_blend_pd(a.v, b.v, Mask)};
}
// Lane L of a in every lane.
template <int L>
KESTRINE_INLINE Double4 broadcast_lane(Double4 a) {
  return {_mm256_permute4x64_pd(a.v, L * 0x55)};
}
// Bit l set where |lane l| < t, or where |lane l| > t: ordered comparisons, false for a
// NaN lane.
KESTRINE_INLINE int lanes_below(Double4 a, double t) {
  const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), a.v);
  return _mm256_movemask_pd(_mm256_cmp_pd(magnitude, _mm256_set1_pd(t), _CMP_LT_OQ));
}
KESTRINE_INLINE int lanes_above(Double4 a, double t) {
  const __m256d magnitude = _mm256_andnot_pd(_mm256_set1_pd(-0.0), a.v);
  return _mm256_movemask_pd(_mm256_cmp_pd(magnitude, _mm256_set1_pd(t), _CMP_GT_OQ));
}

#else

using Double4 = PortableLanes<4>;

KESTRINE_INLINE Double4 zero() { return Double4{{0.0, 0.0, 0.0, 0.0}}; }
KESTRINE_INLINE Double4 splat(double v) { return Double4{{v, v, v, v}}; }
KESTRINE_INLINE Double4 lanes(double l0, double l1, double l2, double l3) {
  return Double4{{l0, l1, l2, l3}};
}
KESTRINE_INLINE Double4 load(const double* aligned) { return load_portable<4>(aligned); }
template <int Mask>
KESTRINE_INLINE Double4 blend(Double4 a, Double4 b) {
  Double4 r;
  for (int l = 0; l < 4; ++l) r.lane[l] = (Mask >> l) & 1 ? b.lane[l] : a.lane[l];
  return r;
}
template <int L>
KESTRINE_INLINE Double4 broadcast_lane(Double4 v) {
  return splat(v.lane[L]);
}

#endif

#ifdef KESTRINE_AVX2_LANES
// v in every lane, as the jet arithmetic asks of a lane type (taylor_jet.h).
KESTRINE_INLINE Double4 filled_like(Double4, double v) { return splat(v); }
#endif

// The lanes of a lane type from aligned memory.
template <class Number>
KESTRINE_INLINE Number load_lanes(const double* aligned);
template <>
KESTRINE_INLINE Double4 load_lanes<Double4>(const double* aligned) {
  return load(aligned);
}

// The math library's pow, lane by lane, for every lane type.
template <class Number>
inline Number library_pow(Number base, double exponent) {
  constexpr int n = sizeof(Number) / sizeof(double);
  alignas(sizeof(Number)) double lanes[n];
  store(lanes, base);
  for (double& lane : lanes) lane = kestrine::detail::library_pow(lane, exponent);
  return load_lanes<Number>(lanes);
}

KESTRINE_TARGET_END
}  // namespace kestrine::detail::simd
