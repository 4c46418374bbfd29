// The sectoral pairs carried scaled by powers of two, so that they cannot underflow
// (kernel-internal; the recursion of recursion.h uses it).
//
// The sectoral terms have magnitude about cos(latitude)^m r^-(m+1): at degree 2000 and more
// and high latitudes they fall below the smallest binary64 numbers, although the columns
// grow from them back to terms that count. So each position keeps a count s of scales:
//
//   (9)  the pair is held as 2^(600 s) (V(m,m), W(m,m)).
//
// When every coefficient of a newly formed sectoral pair (derivatives included: at the
// poles V is zero while its derivatives are not) is below 2^-600 in magnitude, the pair is
// multiplied by 2^600, exactly, and s rises by one. The recursion is linear and
// homogeneous, so the column built from a scaled pair is the exactly scaled column; when a
// column's newest pair grows past 2^600 while s > 0, its two running pairs are multiplied
// by 2^-600 and the column's s falls by one. A term enters U at true size,
//
//   (10) U = (U + C (V f)) + S (W f),  f = 1 (s = 0), 2^-600 (s = 1), 0 (s >= 2):
//
// a term two scales down is below 2^-600 of the terms of order one and adds a signed zero.
// Only a pair that is finite and small is scaled (a comparison with a NaN is false), and
// only positions with finite fixed jets form one (a non-finite fixed jet makes every
// sectoral pair past order 0 non-finite), so the scaled values stay finite and the zero
// factor meets no infinity. With s = 0 every operation is the unscaled recursion's, and a
// factor 1.0 is the identity on every value: a position whose pairs never fall below
// 2^-600 gets the bits it gets without the scaling.
//
// Until a sectoral pair is first small in some position, the sum runs as it did without
// the scaling; from that order on it goes a column at a time with the counts
// (sum_terms_from in recursion.h). Each position's decisions depend on its own values only,
// so the forms of four and eight positions take, lane by lane, the decisions of the form
// of one position, and a lane whose count is 0 runs the operations it runs alone.
#pragma once

#include "jets/number_jet.h"
#include "jets/packed_jet.h"

namespace kestrine::recursion {
namespace {

inline constexpr double kSmallPair = 0x1p-600;  // a pair below it in every coefficient is scaled up
inline constexpr double kLargePair = 0x1p600;   // a scaled column past it is scaled down
inline constexpr double kScaleUp = 0x1p600;
inline constexpr double kScaleDown = 0x1p-600;

// f of (10).
inline double term_factor(int scales) { return scales == 0 ? 1.0 : scales == 1 ? kScaleDown : 0.0; }

template <class Jet>
struct SectoralScales;

// One position, its jet's coefficients in the lanes of a few registers (jets/packed_jet.h);
// the padding lanes past the last coefficient are left out of the tests.
template <int K>
struct SectoralScales<detail::PacketJet<K>> {
  using Jet = detail::PacketJet<K>;
  static constexpr int kCoefficients = coefficient_count(K);

  int count = 0;
  double factor = 1.0;

  bool any() const { return count > 0; }

  static constexpr int coefficient_lanes(int g) {
    return kCoefficients - 4 * g >= 4 ? 0xF : (1 << (kCoefficients - 4 * g)) - 1;
  }

  // Every coefficient of the pair below kSmallPair.
  KESTRINE_INLINE static bool small(const Jet& V, const Jet& W) {
    for (int g = 0; g < detail::kPackets<K>; ++g) {
      const int lanes = coefficient_lanes(g);
      if ((detail::simd::lanes_below(V.p[g], kSmallPair) &
           detail::simd::lanes_below(W.p[g], kSmallPair) & lanes) != lanes)
        return false;
    }
    return true;
  }

  // After the pair is formed: scaled up if small.
  void raise_if_small(Jet& V, Jet& W) {
    if (!small(V, W)) return;
    V = kScaleUp * V;
    W = kScaleUp * W;
    factor = term_factor(++count);
  }

  // After a column step, with the newest pair (V, W) and the one before (Vo, Wo).
  void lower_if_large(Jet& V, Jet& W, Jet& Vo, Jet& Wo) {
    if (count == 0) return;
    int large = 0;
    for (int g = 0; g < detail::kPackets<K>; ++g)
      large |= (detail::simd::lanes_above(V.p[g], kLargePair) |
                detail::simd::lanes_above(W.p[g], kLargePair)) &
               coefficient_lanes(g);
    if (large == 0) return;
    V = kScaleDown * V;
    W = kScaleDown * W;
    Vo = kScaleDown * Vo;
    Wo = kScaleDown * Wo;
    factor = term_factor(--count);
  }

  // (10).
  void add_term(Jet& U, double C, const Jet& V, double S, const Jet& W) const {
    const detail::simd::Double4 c = detail::simd::splat(C), s = detail::simd::splat(S),
                                f = detail::simd::splat(factor);
    for (int g = 0; g < detail::kPackets<K>; ++g)
      U.p[g] = (U.p[g] + c * (V.p[g] * f)) + s * (W.p[g] * f);
  }
};

// Four or eight positions side by side, one per lane of Number: a count per lane.
template <class Number, int K>
struct SectoralScales<kestrine::Jet<Number, K>> {
  using Jet = kestrine::Jet<Number, K>;
  static constexpr int kLanes = sizeof(Number) / sizeof(double);
  static constexpr int kAllLanes = (1 << kLanes) - 1;

  int count[kLanes] = {};
  Number factor = filled_like(Number{}, 1.0);

  bool any() const { return scaled_lanes() != 0; }

  int scaled_lanes() const {
    int lanes = 0;
    for (int l = 0; l < kLanes; ++l) lanes |= int(count[l] > 0) << l;
    return lanes;
  }

  // by in the lanes of mask, 1.0 in the others.
  static Number lanes_of(int mask, double by) {
    alignas(sizeof(Number)) double lanes[kLanes];
    for (int l = 0; l < kLanes; ++l) lanes[l] = (mask >> l) & 1 ? by : 1.0;
    return detail::simd::load_lanes<Number>(lanes);
  }
  static Number factor_of(const int (&counts)[kLanes]) {
    alignas(sizeof(Number)) double lanes[kLanes];
    for (int l = 0; l < kLanes; ++l) lanes[l] = term_factor(counts[l]);
    return detail::simd::load_lanes<Number>(lanes);
  }
  static Jet multiplied(Number by, Jet a) {
    for (int k = 0; k < Jet::size; ++k) a[k] = by * a[k];
    return a;
  }

  // The lanes whose every coefficient of the pair is below kSmallPair.
  KESTRINE_INLINE static int small_lanes(const Jet& V, const Jet& W) {
    int small = kAllLanes;
    for (int k = 0; k < Jet::size && small != 0; ++k)
      small &=
          detail::simd::lanes_below(V[k], kSmallPair) & detail::simd::lanes_below(W[k], kSmallPair);
    return small;
  }
  // The pair small in some lane.
  KESTRINE_INLINE static bool small(const Jet& V, const Jet& W) { return small_lanes(V, W) != 0; }

  void raise_if_small(Jet& V, Jet& W) {
    const int small = small_lanes(V, W);
    if (small == 0) return;
    const Number by = lanes_of(small, kScaleUp);
    V = multiplied(by, V);
    W = multiplied(by, W);
    for (int l = 0; l < kLanes; ++l) count[l] += (small >> l) & 1;
    factor = factor_of(count);
  }

  void lower_if_large(Jet& V, Jet& W, Jet& Vo, Jet& Wo) {
    const int scaled = scaled_lanes();
    if (scaled == 0) return;
    int large = 0;
    for (int k = 0; k < Jet::size; ++k)
      large |=
          detail::simd::lanes_above(V[k], kLargePair) | detail::simd::lanes_above(W[k], kLargePair);
    large &= scaled;
    if (large == 0) return;
    const Number by = lanes_of(large, kScaleDown);
    V = multiplied(by, V);
    W = multiplied(by, W);
    Vo = multiplied(by, Vo);
    Wo = multiplied(by, Wo);
    for (int l = 0; l < kLanes; ++l) count[l] -= (large >> l) & 1;
    factor = factor_of(count);
  }

  void add_term(Jet& U, double C, const Jet& V, double S, const Jet& W) const {
    const Number c = filled_like(Number{}, C), s = filled_like(Number{}, S);
    for (int k = 0; k < Jet::size; ++k) U[k] = (U[k] + c * (V[k] * factor)) + s * (W[k] * factor);
  }
};

}  // namespace
}  // namespace kestrine::recursion
