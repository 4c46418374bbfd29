// Eight binary64 lanes and the IEEE operations on them (kernel-internal), as double4.h has
// four: with AVX-512F one 512-bit register and every operation one instruction; elsewhere
// an array of eight doubles and every operation a loop over the lanes with the same scalar
// operation. Each lane is rounded exactly as the scalar operation would round it.
#pragma once

#include <cmath>
#include <cstdint>

#include "kestrine/inline.h"
#include "double4.h"
#include "kestrine/taylor_jet.h"

#if defined(__AVX512F__)
#include <immintrin.h>
#endif

namespace kestrine::detail::simd {

#if defined(__AVX512F__)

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

#else

struct Double8 {
  double lane[8];
};

KESTRINE_INLINE Double8 load8(const double* aligned) {
  Double8 r;
  for (int l = 0; l < 8; ++l) r.lane[l] = aligned[l];
  return r;
}
KESTRINE_INLINE void store(double* aligned, Double8 a) {
  for (int l = 0; l < 8; ++l) aligned[l] = a.lane[l];
}
KESTRINE_INLINE Double8 filled_like(Double8, double v) {
  Double8 r;
  for (double& lane : r.lane) lane = v;
  return r;
}

template <class Op>
KESTRINE_INLINE Double8 lanewise(Double8 a, Double8 b, Op op) {
  Double8 r;
  for (int l = 0; l < 8; ++l) r.lane[l] = op(a.lane[l], b.lane[l]);
  return r;
}
KESTRINE_INLINE Double8 operator+(Double8 a, Double8 b) {
  return lanewise(a, b, [](double x, double y) { return x + y; });
}
KESTRINE_INLINE Double8 operator-(Double8 a, Double8 b) {
  return lanewise(a, b, [](double x, double y) { return x - y; });
}
KESTRINE_INLINE Double8 operator*(Double8 a, Double8 b) {
  return lanewise(a, b, [](double x, double y) { return x * y; });
}
KESTRINE_INLINE Double8 operator/(Double8 a, Double8 b) {
  return lanewise(a, b, [](double x, double y) { return x / y; });
}
KESTRINE_INLINE Double8 fma(Double8 a, Double8 b, Double8 c) {
  Double8 r;
  for (int l = 0; l < 8; ++l) r.lane[l] = std::fma(a.lane[l], b.lane[l], c.lane[l]);
  return r;
}
KESTRINE_INLINE Double8 operator-(Double8 a) {
  Double8 r;
  for (int l = 0; l < 8; ++l) r.lane[l] = -a.lane[l];
  return r;
}

#endif

// The lanes of a number type from aligned memory: load for four, load8 for eight.
template <class Number>
KESTRINE_INLINE Number load_lanes(const double* aligned) {
  if constexpr (sizeof(Number) == 4 * sizeof(double))
    return load(aligned);
  else
    return load8(aligned);
}

// The math library's pow, lane by lane.
inline Double8 library_pow(Double8 base, double exponent) {
  alignas(64) double lanes[8];
  store(lanes, base);
  for (double& lane : lanes) lane = kestrine::detail::library_pow(lane, exponent);
  return load8(lanes);
}

}  // namespace kestrine::detail::simd
