// N binary64 lanes as an array (kernel-internal): the portable form of the lane types of
// double4.h and double8.h, for machines without their vector registers. Every operation is
// a loop over the lanes with the same scalar operation (std::fma for the fused
// multiply-add, std::sqrt for the square root, both correctly rounded by definition), so
// each lane is rounded exactly as the scalar operation would round it.
#pragma once

#include <cmath>

#include "kestrine/inline.h"
#include "kestrine/target.h"

namespace kestrine::detail::simd {
KESTRINE_TARGET_BEGIN

template <int N>
struct PortableLanes {
  double lane[N];
};

template <int N>
KESTRINE_INLINE PortableLanes<N> filled_like(PortableLanes<N>, double v) {
  PortableLanes<N> r;
  for (double& lane : r.lane) lane = v;
  return r;
}
template <int N>
KESTRINE_INLINE PortableLanes<N> load_portable(const double* aligned) {
  PortableLanes<N> r;
  for (int l = 0; l < N; ++l) r.lane[l] = aligned[l];
  return r;
}
template <int N>
KESTRINE_INLINE void store(double* aligned, PortableLanes<N> a) {
  for (int l = 0; l < N; ++l) aligned[l] = a.lane[l];
}

template <int N, class Op>
KESTRINE_INLINE PortableLanes<N> lanewise(PortableLanes<N> a, PortableLanes<N> b, Op op) {
  PortableLanes<N> r;
  for (int l = 0; l < N; ++l) r.lane[l] = op(a.lane[l], b.lane[l]);
  return r;
}
template <int N>
KESTRINE_INLINE PortableLanes<N> operator+(PortableLanes<N> a, PortableLanes<N> b) {
  return lanewise(a, b, [](double x, double y) { return x + y; });
}
template <int N>
KESTRINE_INLINE PortableLanes<N> operator-(PortableLanes<N> a, PortableLanes<N> b) {
  return lanewise(a, b, [](double x, double y) { return x - y; });
}
template <int N>
KESTRINE_INLINE PortableLanes<N> operator*(PortableLanes<N> a, PortableLanes<N> b) {
  return lanewise(a, b, [](double x, double y) { return x * y; });
}
template <int N>
KESTRINE_INLINE PortableLanes<N> operator/(PortableLanes<N> a, PortableLanes<N> b) {
  return lanewise(a, b, [](double x, double y) { return x / y; });
}
template <int N>
KESTRINE_INLINE PortableLanes<N> sqrt(PortableLanes<N> a) {
  PortableLanes<N> r;
  for (int l = 0; l < N; ++l) r.lane[l] = std::sqrt(a.lane[l]);
  return r;
}
template <int N>
KESTRINE_INLINE PortableLanes<N> fma(PortableLanes<N> a, PortableLanes<N> b, PortableLanes<N> c) {
  PortableLanes<N> r;
  for (int l = 0; l < N; ++l) r.lane[l] = std::fma(a.lane[l], b.lane[l], c.lane[l]);
  return r;
}
template <int N>
KESTRINE_INLINE PortableLanes<N> operator-(PortableLanes<N> a) {
  PortableLanes<N> r;
  for (int l = 0; l < N; ++l) r.lane[l] = -a.lane[l];
  return r;
}

// Bit l set where |lane l| < t, or where |lane l| > t: ordered comparisons, false for a
// NaN lane.
template <int N>
KESTRINE_INLINE int lanes_below(PortableLanes<N> a, double t) {
  int mask = 0;
  for (int l = 0; l < N; ++l) mask |= int(std::fabs(a.lane[l]) < t) << l;
  return mask;
}
template <int N>
KESTRINE_INLINE int lanes_above(PortableLanes<N> a, double t) {
  int mask = 0;
  for (int l = 0; l < N; ++l) mask |= int(std::fabs(a.lane[l]) > t) << l;
  return mask;
}

KESTRINE_TARGET_END
}  // namespace kestrine::detail::simd
