// The jets of the kernel over its number types (kernel-internal): Jet<V, K> of
// taylor_jet.h with V = double for one position or simd::Double4 for four side by side, one
// per lane. The arithmetic is taylor_jet.h's, written once over the number type, so a lane
// of a Jet<Double4, K> holds bit for bit the TaylorJet<K> of its position. Here are what
// the recursion adds to it: a view that holds an operand's low coefficients in registers,
// and the test for finite coefficients.
#pragma once

#include "kestrine/target.h"
#include "kestrine/taylor_jet.h"
#include "numbers/double4.h"
#include "numbers/double8.h"
#include "numbers/finite_bits.h"

namespace kestrine::detail {
KESTRINE_TARGET_BEGIN

// An operand of products with its coefficients of degree 0 and 1 held apart (in registers,
// as the compiler can): every pair (i, j) of a product of order 3 or less has a factor of
// degree 0 or 1, so when both operands are held so, each fused multiply-add of the product
// reads at most one number from the jets' storage. The held coefficients are those of the
// moment the operand was taken, also when the jet is overwritten afterwards.
template <class V, int K>
struct HeldJet {
  static constexpr int order = K;
  explicit HeldJet(const Jet<V, K>& jet)
      : jet(jet), c0(jet[0]), c1(jet[1]), c2(jet[2]), c3(jet[3]) {}
  const Jet<V, K>& jet;
  const V c0, c1, c2, c3;

  template <int i>
  KESTRINE_INLINE V at() const {
    if constexpr (i == 0) return c0;
    if constexpr (i == 1) return c1;
    if constexpr (i == 2) return c2;
    if constexpr (i == 3) return c3;
    if constexpr (i >= 4) return jet[i];
  }
};

inline bool all_lanes_finite(double v) { return is_finite(v); }
inline bool all_lanes_finite(simd::Double4 v) {
  alignas(32) double lanes[4];
  simd::store(lanes, v);
  return is_finite(lanes[0]) && is_finite(lanes[1]) && is_finite(lanes[2]) && is_finite(lanes[3]);
}

inline bool all_lanes_finite(simd::Double8 v) {
  alignas(64) double lanes[8];
  simd::store(lanes, v);
  bool finite = true;
  for (double lane : lanes) finite &= is_finite(lane);
  return finite;
}

// Every coefficient of every lane finite.
template <class V, int K>
inline bool all_finite(const Jet<V, K>& a) {
  bool finite = true;
  for (int i = 0; i < Jet<V, K>::size; ++i) finite &= all_lanes_finite(a[i]);
  return finite;
}

// Coefficient k of a product reads the right operand only up to coefficient k (the right
// factor of a product monomial never has a higher index than the product), so the
// coefficients of a product may overwrite its right operand from the last one down.
template <int K, int k>
constexpr bool right_factors_at_most(int product) {
  for (const ProductTerm& t : kResultTerms<K, k>)
    if (t.j > product) return false;
  return true;
}
template <int K, std::size_t... k>
constexpr bool right_factor_index_at_most_product_index(std::index_sequence<k...>) {
  return (right_factors_at_most<K, int(k)>(int(k)) && ...);
}
static_assert(right_factor_index_at_most_product_index<1>(std::make_index_sequence<4>{}) &&
              right_factor_index_at_most_product_index<2>(std::make_index_sequence<10>{}) &&
              right_factor_index_at_most_product_index<3>(std::make_index_sequence<20>{}));

KESTRINE_TARGET_END
}  // namespace kestrine::detail
