// The TaylorJet operations over a number type V (kernel-internal): V = double is one
// position, V = simd::Double4 four positions side by side, one per lane, every coefficient
// of the jet a four-lane number. Each operation performs, lane by lane, exactly the
// floating-point steps of the TaylorJet operation of the same name (taylor_jet.h), so a
// lane of a NumberJet<Double4, K> holds bit for bit the TaylorJet<K> of its position.
#pragma once

#include <array>
#include <cstddef>
#include <utility>

#include "double4.h"
#include "finite_bits.h"
#include "kestrine/taylor_jet.h"
#include "kestrine/target.h"

namespace kestrine::detail { KESTRINE_TARGET_BEGIN

template <class V, int K>
struct NumberJet {
  using Number = V;
  using Jet = NumberJet;
  static constexpr int order = K;
  static constexpr int size = coefficient_count(K);
  V c[coefficient_count(K)];

  template <int i>
  KESTRINE_INLINE const V& at() const {
    return c[i];
  }
};

// An operand of products with its coefficients of degree 0 and 1 held apart (in registers,
// as the compiler can): every pair (i, j) of a product of order 3 or less has a factor of
// degree 0 or 1, so when both operands are held so, each fused multiply-add of the product
// reads at most one number from the jets' storage. The held coefficients are those of the
// moment the operand was taken, also when the jet is overwritten afterwards.
template <class V, int K>
struct HeldJet {
  using Jet = NumberJet<V, K>;
  explicit HeldJet(const NumberJet<V, K>& jet)
      : jet(jet), c0(jet.c[0]), c1(jet.c[1]), c2(jet.c[2]), c3(jet.c[3]) {}
  const NumberJet<V, K>& jet;
  const V c0, c1, c2, c3;

  template <int i>
  KESTRINE_INLINE V at() const {
    if constexpr (i == 0) return c0;
    if constexpr (i == 1) return c1;
    if constexpr (i == 2) return c2;
    if constexpr (i == 3) return c3;
    if constexpr (i >= 4) return jet.c[i];
  }
};

template <class V, int K>
inline NumberJet<V, K> constant_jet(V value) {
  NumberJet<V, K> r;
  r.c[0] = value;
  for (int i = 1; i < NumberJet<V, K>::size; ++i) r.c[i] = simd::broadcast<V>(0.0);
  return r;
}

template <class V, int K>
inline NumberJet<V, K> seed_jet(V value, int axis) {
  NumberJet<V, K> r = constant_jet<V, K>(value);
  r.c[1 + axis] = simd::broadcast<V>(1.0);
  return r;
}

template <class V, int K>
inline NumberJet<V, K> add(const NumberJet<V, K>& a, const NumberJet<V, K>& b) {
  NumberJet<V, K> r;
  for (int i = 0; i < NumberJet<V, K>::size; ++i) r.c[i] = simd::add(a.c[i], b.c[i]);
  return r;
}

inline bool all_lanes_finite(double v) { return is_finite(v); }
inline bool all_lanes_finite(simd::Double4 v) {
  alignas(32) double lanes[4];
  simd::store(lanes, v);
  return is_finite(lanes[0]) && is_finite(lanes[1]) && is_finite(lanes[2]) && is_finite(lanes[3]);
}

// Every coefficient of every lane finite.
template <class V, int K>
inline bool all_finite(const NumberJet<V, K>& a) {
  bool finite = true;
  for (int i = 0; i < NumberJet<V, K>::size; ++i) finite &= all_lanes_finite(a.c[i]);
  return finite;
}

// ---------------------------------------------------------------------------------------
// The truncated product, as the sums of its result coefficients. Coefficient k of
// mul(a, b) is the chain, from +0, of fused multiply-adds a[i] b[j] over the table's pairs
// (i, j) with product k, in increasing i (kProductTerms lists them in that order).
// ---------------------------------------------------------------------------------------

template <int K, int k>
constexpr int result_term_count() {
  int count = 0;
  for (const ProductTerm& t : kProductTerms<K>) count += t.k == k;
  return count;
}

template <int K, int k>
constexpr std::array<ProductTerm, result_term_count<K, k>()> make_result_terms() {
  std::array<ProductTerm, result_term_count<K, k>()> terms{};
  int e = 0;
  for (const ProductTerm& t : kProductTerms<K>)
    if (t.k == k) terms[e++] = t;
  return terms;
}

template <int K, int k>
inline constexpr auto kResultTerms = make_result_terms<K, k>();

template <int K, int k, class V, class A, class B, std::size_t... T>
KESTRINE_INLINE V product_coefficient(const A& a, const B& b, std::index_sequence<T...>) {
  V r = simd::broadcast<V>(0.0);
  ((r = simd::fma(a.template at<kResultTerms<K, k>[T].i>(),
                  b.template at<kResultTerms<K, k>[T].j>(), r)),
   ...);
  return r;
}

// Coefficient k of mul(a, b), for NumberJet or HeldJet operands of order K. It reads b
// only up to coefficient k (the right factor of a product monomial never has a higher
// index than the product), so the coefficients of a product may overwrite b from the last
// one down.
template <int k, class A, class B>
KESTRINE_INLINE auto product_coefficient(const A& a, const B& b) {
  using Jet = typename A::Jet;
  constexpr int K = Jet::order;
  return product_coefficient<K, k, typename Jet::Number>(
      a, b, std::make_index_sequence<kResultTerms<K, k>.size()>{});
}

template <int K>
constexpr bool right_factor_index_at_most_product_index() {
  for (const ProductTerm& t : kProductTerms<K>)
    if (t.j > t.k) return false;
  return true;
}
static_assert(right_factor_index_at_most_product_index<1>() &&
              right_factor_index_at_most_product_index<2>() &&
              right_factor_index_at_most_product_index<3>());

template <class V, int K, std::size_t... k>
KESTRINE_INLINE NumberJet<V, K> mul(const NumberJet<V, K>& a, const NumberJet<V, K>& b,
                           std::index_sequence<k...>) {
  NumberJet<V, K> r;
  ((r.c[k] = product_coefficient<int(k)>(a, b)), ...);
  return r;
}

template <class V, int K>
KESTRINE_INLINE NumberJet<V, K> mul(const NumberJet<V, K>& a, const NumberJet<V, K>& b) {
  return mul(a, b, std::make_index_sequence<NumberJet<V, K>::size>{});
}

// ---------------------------------------------------------------------------------------
// The real power, as power() of taylor_jet.h: the binomial series about a[0], whose factor
// a[0]^p is the math library's pow, called lane by lane.
// ---------------------------------------------------------------------------------------

inline double library_pow_lanes(double base, double exponent) {
  return library_pow(base, exponent);
}

inline simd::Double4 library_pow_lanes(simd::Double4 base, double exponent) {
  alignas(32) double lanes[4];
  simd::store(lanes, base);
  for (double& lane : lanes) lane = library_pow(lane, exponent);
  return simd::load(lanes);
}

template <class V, int K>
inline NumberJet<V, K> power(const NumberJet<V, K>& a, double p) {
  constexpr int N = NumberJet<V, K>::size;
  const V one = simd::broadcast<V>(1.0);
  const V inv = simd::div(one, a.c[0]);
  NumberJet<V, K> u = constant_jet<V, K>(simd::broadcast<V>(0.0));
  for (int i = 1; i < N; ++i) u.c[i] = simd::mul(inv, a.c[i]);
  NumberJet<V, K> w = constant_jet<V, K>(one);
  NumberJet<V, K> acc = constant_jet<V, K>(one);
  double c = 1.0;
  for (int k = 1; k <= K; ++k) {
    w = mul(w, u);                // u^k
    c = c * (((p - k) + 1) / k);  // the binomial coefficient p over k, as a running product
    const V cv = simd::broadcast<V>(c);
    for (int i = 0; i < N; ++i) acc.c[i] = simd::add(simd::mul(cv, w.c[i]), acc.c[i]);
  }
  const V base_power = library_pow_lanes(a.c[0], p);
  NumberJet<V, K> r;
  for (int i = 0; i < N; ++i) r.c[i] = simd::mul(base_power, acc.c[i]);
  return r;
}

KESTRINE_TARGET_END }  // namespace kestrine::detail
