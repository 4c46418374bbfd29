// Four binary64 lanes and the IEEE operations on them (kernel-internal).
//
// With AVX2 and FMA a Double4 is one 256-bit register and every operation one instruction;
// elsewhere it is an array of four doubles and every operation a loop over the lanes with
// the same operation (std::fma for the fused multiply-add, std::sqrt for the square root,
// both correctly rounded by definition). Each lane is rounded exactly as the scalar
// operation would round it, so both forms give the same bits.
#pragma once

#include <cmath>

#include "kestrine/target.h"

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#define KESTRINE_AVX2_LANES 1
#endif

// For the small steps of the arithmetic, which must dissolve into the loops that use them:
// left to itself a compiler stops inlining somewhere inside a large function, and a jet
// passed to a call lives in memory. (In the portable form, where every step is a loop over
// the lanes, forcing it would only make the compilation long.)
#ifdef KESTRINE_AVX2_LANES
#define KESTRINE_INLINE inline __attribute__((always_inline))
#else
#define KESTRINE_INLINE inline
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

namespace kestrine::detail::simd { KESTRINE_TARGET_BEGIN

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

KESTRINE_INLINE Double4 add(Double4 a, Double4 b) { return {_mm256_add_pd(a.v, b.v)}; }
KESTRINE_INLINE Double4 sub(Double4 a, Double4 b) { return {_mm256_sub_pd(a.v, b.v)}; }
KESTRINE_INLINE Double4 mul(Double4 a, Double4 b) { return {_mm256_mul_pd(a.v, b.v)}; }
KESTRINE_INLINE Double4 div(Double4 a, Double4 b) { return {_mm256_div_pd(a.v, b.v)}; }
KESTRINE_INLINE Double4 sqrt(Double4 a) { return {_mm256_sqrt_pd(a.v)}; }
// a * b + c with one rounding.
KESTRINE_INLINE Double4 fma(Double4 a, Double4 b, Double4 c) { return {_mm256_fmadd_pd(a.v, b.v, c.v)}; }
// The sign bit flipped (not 0 - a, which turns +0 into +0).
KESTRINE_INLINE Double4 negate(Double4 a) { return {_mm256_xor_pd(a.v, _mm256_set1_pd(-0.0))}; }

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

#else

struct Double4 {
  double lane[4];
};

KESTRINE_INLINE Double4 zero() { return Double4{{0.0, 0.0, 0.0, 0.0}}; }
KESTRINE_INLINE Double4 splat(double v) { return Double4{{v, v, v, v}}; }
KESTRINE_INLINE Double4 lanes(double l0, double l1, double l2, double l3) {
  return Double4{{l0, l1, l2, l3}};
}
KESTRINE_INLINE Double4 load(const double* aligned) {
  return Double4{{aligned[0], aligned[1], aligned[2], aligned[3]}};
}
KESTRINE_INLINE void store(double* aligned, Double4 v) {
  for (int l = 0; l < 4; ++l) aligned[l] = v.lane[l];
}

template <class Op>
KESTRINE_INLINE Double4 lanewise(Double4 a, Double4 b, Op op) {
  Double4 r;
  for (int l = 0; l < 4; ++l) r.lane[l] = op(a.lane[l], b.lane[l]);
  return r;
}
KESTRINE_INLINE Double4 add(Double4 a, Double4 b) {
  return lanewise(a, b, [](double x, double y) { return x + y; });
}
KESTRINE_INLINE Double4 sub(Double4 a, Double4 b) {
  return lanewise(a, b, [](double x, double y) { return x - y; });
}
KESTRINE_INLINE Double4 mul(Double4 a, Double4 b) {
  return lanewise(a, b, [](double x, double y) { return x * y; });
}
KESTRINE_INLINE Double4 div(Double4 a, Double4 b) {
  return lanewise(a, b, [](double x, double y) { return x / y; });
}
KESTRINE_INLINE Double4 sqrt(Double4 a) {
  Double4 r;
  for (int l = 0; l < 4; ++l) r.lane[l] = std::sqrt(a.lane[l]);
  return r;
}
KESTRINE_INLINE Double4 fma(Double4 a, Double4 b, Double4 c) {
  Double4 r;
  for (int l = 0; l < 4; ++l) r.lane[l] = std::fma(a.lane[l], b.lane[l], c.lane[l]);
  return r;
}
KESTRINE_INLINE Double4 negate(Double4 a) {
  Double4 r;
  for (int l = 0; l < 4; ++l) r.lane[l] = -a.lane[l];
  return r;
}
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

// The same operations on one binary64 number, so that code written over the number type
// serves one position (double) and four (Double4) alike.
KESTRINE_INLINE double add(double a, double b) { return a + b; }
KESTRINE_INLINE double sub(double a, double b) { return a - b; }
KESTRINE_INLINE double mul(double a, double b) { return a * b; }
KESTRINE_INLINE double div(double a, double b) { return a / b; }
KESTRINE_INLINE double fma(double a, double b, double c) { return std::fma(a, b, c); }
KESTRINE_INLINE double negate(double a) { return -a; }

// v in every lane of a number of type V.
template <class V>
KESTRINE_INLINE V broadcast(double v) {
  if constexpr (sizeof(V) == sizeof(double))
    return v;
  else
    return splat(v);
}

KESTRINE_TARGET_END }  // namespace kestrine::detail::simd
