// Register form of TaylorJet for the potential recursion (kernel-internal).
//
// A jet of N coefficients lives in ceil(N / 4) four-lane registers (double4.h), coefficient
// k in lane k % 4 of register k / 4 (lanes past N are padding and never read back). Every operation
// here performs, lane by lane, exactly the floating-point steps of the TaylorJet operation it
// stands for, so the results are bit for bit those of taylor_jet.h; only the grouping of
// independent lanes into vector instructions differs.
//
// The recursion multiplies mostly by a few jets that stay fixed for a whole evaluation
// (x/r^2, y/r^2, z/r^2, 1/r^2). FixedLeft holds such a left operand a prepared as columns:
// the product a b, accumulated per result coefficient in increasing left index i, is the
// same as accumulating in decreasing right index j, because for each result monomial k
// the pairs (i, j) with i * j = k have j = k / i falling strictly as i rises in graded
// order (checked below at compile time). So the product is
//
//   r   = a[0] * b + 0                                (the i = 0 terms, all lanes),
//   r_k = fma(a[k / j], b[j], r_k)   for j = N-1 .. 0, on the lanes k that j divides,
//
// one broadcast of b[j] and one fused multiply-add (with a blend where only some lanes of
// a register take part) per register and j.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "kestrine/target.h"
#include "kestrine/taylor_jet.h"
#include "numbers/double4.h"

namespace kestrine::detail {
KESTRINE_TARGET_BEGIN

template <int K>
inline constexpr int kPackets = (coefficient_count(K) + 3) / 4;

template <int K>
struct PacketJet {
  simd::Double4 p[kPackets<K>];
};

template <int K>
inline double lane_or_zero(const TaylorJet<K>& a, int i) {
  return i < TaylorJet<K>::size ? a[i] : 0.0;
}

template <int K>
inline PacketJet<K> to_packets(const TaylorJet<K>& a) {
  PacketJet<K> r;
  for (int g = 0; g < kPackets<K>; ++g)
    r.p[g] = simd::lanes(lane_or_zero(a, 4 * g), lane_or_zero(a, 4 * g + 1),
                         lane_or_zero(a, 4 * g + 2), lane_or_zero(a, 4 * g + 3));
  return r;
}

template <int K>
inline TaylorJet<K> from_packets(const PacketJet<K>& a) {
  alignas(32) double lanes[4 * kPackets<K>];
  for (int g = 0; g < kPackets<K>; ++g) simd::store(lanes + 4 * g, a.p[g]);
  TaylorJet<K> r;
  for (int i = 0; i < TaylorJet<K>::size; ++i) r[i] = lanes[i];
  return r;
}

template <int K>
inline PacketJet<K> zero_packets() {
  PacketJet<K> r;
  for (int g = 0; g < kPackets<K>; ++g) r.p[g] = simd::zero();
  return r;
}

// Coefficient by coefficient, one rounding each, as add, sub and scale of taylor_jet.h.
template <int K>
KESTRINE_INLINE PacketJet<K> operator+(const PacketJet<K>& a, const PacketJet<K>& b) {
  PacketJet<K> r;
  for (int g = 0; g < kPackets<K>; ++g) r.p[g] = a.p[g] + b.p[g];
  return r;
}

template <int K>
KESTRINE_INLINE PacketJet<K> operator-(const PacketJet<K>& a, const PacketJet<K>& b) {
  PacketJet<K> r;
  for (int g = 0; g < kPackets<K>; ++g) r.p[g] = a.p[g] - b.p[g];
  return r;
}

template <int K>
KESTRINE_INLINE PacketJet<K> operator*(double s, const PacketJet<K>& a) {
  const simd::Double4 sv = simd::splat(s);
  PacketJet<K> r;
  for (int g = 0; g < kPackets<K>; ++g) r.p[g] = sv * a.p[g];
  return r;
}

// a P - b Q per coefficient, three roundings.
template <int K>
KESTRINE_INLINE PacketJet<K> scaled_difference(double a, const PacketJet<K>& P, double b,
                                               const PacketJet<K>& Q) {
  const simd::Double4 av = simd::splat(a);
  const simd::Double4 bv = simd::splat(b);
  PacketJet<K> r;
  for (int g = 0; g < kPackets<K>; ++g) r.p[g] = av * P.p[g] - bv * Q.p[g];
  return r;
}

// U = (U + c V) + s W per coefficient, four roundings.
template <int K>
KESTRINE_INLINE void accumulate_term(PacketJet<K>& U, double c, const PacketJet<K>& V, double s,
                                     const PacketJet<K>& W) {
  const simd::Double4 cv = simd::splat(c);
  const simd::Double4 sv = simd::splat(s);
  for (int g = 0; g < kPackets<K>; ++g) U.p[g] = (U.p[g] + cv * V.p[g]) + sv * W.p[g];
}

// ---------------------------------------------------------------------------------------
// Multiplication by a fixed left operand.
// ---------------------------------------------------------------------------------------

// The contributions of one right coefficient j to one register g: lane t receives
// a[left[t]] * b[j] when bit t of mask is set.
struct ColumnTerm {
  int j;
  int g;
  int left[4];
  int mask;
};

// Left index i >= 1 with monomial i times monomial j = monomial k within order K, or -1.
constexpr int left_factor(int order, int j, int k) {
  const int n = coefficient_count(order);
  if (k >= n) return -1;
  for (int i = 1; i < n; ++i)
    if (static_cast<std::uint32_t>(ProductIndexTable[i][j]) == static_cast<std::uint32_t>(k))
      return i;
  return -1;
}

// Padding lanes past the last coefficient may take any value, so they join the mask when
// that makes it whole and saves the blend.
constexpr ColumnTerm column_term(int order, int j, int g) {
  ColumnTerm t{j, g, {-1, -1, -1, -1}, 0};
  int padding = 0;
  for (int lane = 0; lane < 4; ++lane) {
    t.left[lane] = left_factor(order, j, 4 * g + lane);
    if (t.left[lane] >= 0) t.mask |= 1 << lane;
    if (4 * g + lane >= coefficient_count(order)) padding |= 1 << lane;
  }
  if (t.mask != 0 && (t.mask | padding) == 0xF) t.mask = 0xF;
  return t;
}

template <int K>
constexpr int column_term_count() {
  int count = 0;
  for (int j = coefficient_count(K) - 1; j >= 0; --j)
    for (int g = 0; g < kPackets<K>; ++g)
      if (column_term(K, j, g).mask != 0) ++count;
  return count;
}

template <int K>
constexpr std::array<ColumnTerm, column_term_count<K>()> make_column_terms() {
  std::array<ColumnTerm, column_term_count<K>()> terms{};
  int e = 0;
  for (int j = coefficient_count(K) - 1; j >= 0; --j)
    for (int g = 0; g < kPackets<K>; ++g)
      if (column_term(K, j, g).mask != 0) terms[e++] = column_term(K, j, g);
  return terms;
}

template <int K>
inline constexpr auto kColumnTerms = make_column_terms<K>();

// For every result coefficient k, the table's pairs (i, j) taken in increasing i start
// with i = 0 and have strictly falling j: the column order is the product's own order.
constexpr bool column_order_matches_product_order(int order) {
  const int n = coefficient_count(order);
  for (int k = 0; k < n; ++k) {
    int previous_j = n;
    bool first = true;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        if (static_cast<std::uint32_t>(ProductIndexTable[i][j]) != static_cast<std::uint32_t>(k))
          continue;
        if (first && i != 0) return false;
        if (j >= previous_j) return false;
        first = false;
        previous_j = j;
      }
  }
  return true;
}
static_assert(column_order_matches_product_order(1) && column_order_matches_product_order(2) &&
              column_order_matches_product_order(3));

template <int K>
struct FixedLeft {
  simd::Double4 a0;  // a[0] in every lane
  simd::Double4 column[kColumnTerms<K>.size()];
};

template <int K>
inline double left_or_zero(const TaylorJet<K>& a, int i) {
  return i >= 0 ? a[i] : 0.0;
}

template <int K>
inline FixedLeft<K> fixed_left(const TaylorJet<K>& a) {
  FixedLeft<K> f;
  f.a0 = simd::splat(a[0]);
  for (std::size_t e = 0; e < kColumnTerms<K>.size(); ++e) {
    const ColumnTerm& t = kColumnTerms<K>[e];
    f.column[e] = simd::lanes(left_or_zero(a, t.left[0]), left_or_zero(a, t.left[1]),
                              left_or_zero(a, t.left[2]), left_or_zero(a, t.left[3]));
  }
  return f;
}

template <int K, std::size_t E>
KESTRINE_INLINE void apply_column_term(const FixedLeft<K>& a, const PacketJet<K>& b,
                                       PacketJet<K>& r) {
  constexpr ColumnTerm t = kColumnTerms<K>[E];
  const simd::Double4 bj = simd::broadcast_lane<t.j % 4>(b.p[t.j / 4]);
  const simd::Double4 sum = simd::fma(a.column[E], bj, r.p[t.g]);
  if constexpr (t.mask == 0xF)
    r.p[t.g] = sum;
  else
    r.p[t.g] = simd::blend<t.mask>(r.p[t.g], sum);
}

template <int K, std::size_t... E>
KESTRINE_INLINE void apply_column_terms(const FixedLeft<K>& a, const PacketJet<K>& b,
                                        PacketJet<K>& r, std::index_sequence<E...>) {
  (apply_column_term<K, E>(a, b, r), ...);
}

// mul(a, b) of taylor_jet.h with a prepared by fixed_left.
template <int K>
KESTRINE_INLINE PacketJet<K> mul_fixed_left(const FixedLeft<K>& a, const PacketJet<K>& b) {
  const simd::Double4 zero = simd::zero();
  PacketJet<K> r;
  for (int g = 0; g < kPackets<K>; ++g) r.p[g] = simd::fma(a.a0, b.p[g], zero);
  apply_column_terms(a, b, r, std::make_index_sequence<kColumnTerms<K>.size()>{});
  return r;
}

KESTRINE_TARGET_END
}  // namespace kestrine::detail
