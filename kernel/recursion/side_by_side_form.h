// The recursion's Form for four or eight positions side by side (kernel-internal).
#pragma once

#include "recursion/recursion.h"

// Included by potential.cpp alone: internal linkage lets the compiler inline the whole
// recursion into the jet evaluations there.
namespace kestrine::recursion {
namespace {

// LaneForm: as many positions side by side as the Number type has lanes (four for
// simd::Double4, eight for simd::Double8), one per lane, every coefficient a Number
// (Jet<Number, K>). A column step forms each new coefficient from its product sums and
// stores it over the old one of Vprev (from the last coefficient down, which is safe
// because coefficient k of a product reads the right operand only up to k), so no jet is
// copied within a column. An order-1 step does so in one pass in registers; an order-2 or
// order-3 jet is 10 or 20 registers, more than there are, so its step makes passes through
// memory that each hold only the low coefficients of one pair of operands.

template <class Number, int K>
struct LaneForm {
  using Jet = kestrine::Jet<Number, K>;
  using Held = detail::HeldJet<Number, K>;
  static constexpr int N = Jet::size;
  using Coefficients = std::make_index_sequence<N>;
  // The radial jets read in place (they outlive the sum), not copied.
  struct Fixed {
    const Jet &x_over_r2, &y_over_r2, &z_over_r2, &inv_r2;
  };

  static Fixed fixed(const RadialJets<Number, K>& r) {
    return Fixed{r.x_over_r2, r.y_over_r2, r.z_over_r2, r.inv_r2};
  }
  static Jet zero() { return constant<K, Number>(filled_like(Number{}, 0.0)); }

  template <int k, class A, class B>
  KESTRINE_INLINE static Number product(const A& a, const B& b) {
    return detail::product_coefficient<k>(a, b);
  }

  template <std::size_t... k>
  static void sectoral(const Fixed& f, Number c, const Jet& V, const Jet& W, Jet& Vn, Jet& Wn,
                       std::index_sequence<k...>) {
    const Held x_over_r2(f.x_over_r2), y_over_r2(f.y_over_r2), v(V), w(W);
    ((Vn[k] = c * (product<k>(x_over_r2, v) - product<k>(y_over_r2, w)),
      Wn[k] = c * (product<k>(x_over_r2, w) + product<k>(y_over_r2, v))),
     ...);
  }
  static void sectoral(const Fixed& f, double c, const Jet& V, const Jet& W, Jet& Vn, Jet& Wn) {
    sectoral(f, filled_like(Number{}, c), V, W, Vn, Wn, Coefficients{});
  }

  // One pass for jets that fit in registers (order 1), from the last coefficient down:
  // Vp = a (z_over_r2 Vc) - b (inv_r2 Vp), Wp likewise, and with kAccumulate the term into U.
  template <bool kWithW, bool kAccumulate, int k>
  KESTRINE_INLINE static void step_coefficient(const Fixed& f, Number a, Number b, Jet& Vp,
                                               const Jet& Vc, Jet& Wp, const Jet& Wc, Number C,
                                               Number S, Jet& U) {
    Number W = Wp[k];
    if constexpr (kWithW) {
      W = a * product<k>(f.z_over_r2, Wc) - b * product<k>(f.inv_r2, Wp);
      Wp[k] = W;
    }
    const Number V = a * product<k>(f.z_over_r2, Vc) - b * product<k>(f.inv_r2, Vp);
    Vp[k] = V;
    if constexpr (kAccumulate) U[k] = (U[k] + C * V) + S * W;
  }
  template <bool kWithW, bool kAccumulate, std::size_t... i>
  KESTRINE_INLINE static void step_in_one_pass(const Fixed& f, Number a, Number b, Jet& Vp,
                                               const Jet& Vc, Jet& Wp, const Jet& Wc, Number C,
                                               Number S, Jet& U, std::index_sequence<i...>) {
    (step_coefficient<kWithW, kAccumulate, N - 1 - int(i)>(f, a, b, Vp, Vc, Wp, Wc, C, S, U), ...);
  }

  // T = a (z_over_r2 cur), coefficient by coefficient.
  template <int k>
  KESTRINE_INLINE static void scaled_product_of(Number a, const Held& z_over_r2, const Held& cur,
                                                Jet& T) {
    T[k] = a * product<k>(z_over_r2, cur);
    KESTRINE_SCHEDULE_HERE();
  }
  template <std::size_t... k>
  KESTRINE_INLINE static void scaled_product_of(Number a, const Jet& z_over_r2, const Jet& cur,
                                                Jet& T, std::index_sequence<k...>) {
    const Held z(z_over_r2), c(cur);
    (scaled_product_of<int(k)>(a, z, c, T), ...);
  }
  // prev = T - b (inv_r2 prev), from the last coefficient down, each over the old one.
  template <int k>
  KESTRINE_INLINE static void difference_of(Number b, const Held& inv_r2, const Held& p, Jet& prev,
                                            const Jet& T) {
    prev[k] = T[k] - b * product<k>(inv_r2, p);
    KESTRINE_SCHEDULE_HERE();
  }
  template <std::size_t... i>
  KESTRINE_INLINE static void difference_of(Number b, const Jet& inv_r2, Jet& prev, const Jet& T,
                                            std::index_sequence<i...>) {
    const Held r(inv_r2), p(prev);
    (difference_of<N - 1 - int(i)>(b, r, p, prev, T), ...);
  }

  // Passes through memory for jets that do not fit in registers (orders 2 and 3), each with
  // few values live: the two products of V, those of W, then the term into U. A step is a
  // function of its own.
  template <bool kWithW, bool kAccumulate>
  __attribute__((noinline)) static void step_in_passes(const Fixed& f, ColumnFactors ab, Jet& Vp,
                                                       const Jet& Vc, Jet& Wp, const Jet& Wc,
                                                       double C, double S, Jet& U) {
    const Number a = filled_like(Number{}, ab.a), b = filled_like(Number{}, ab.b);
    Jet T;
    scaled_product_of(a, f.z_over_r2, Vc, T, Coefficients{});
    difference_of(b, f.inv_r2, Vp, T, Coefficients{});
    if constexpr (kWithW) {
      scaled_product_of(a, f.z_over_r2, Wc, T, Coefficients{});
      difference_of(b, f.inv_r2, Wp, T, Coefficients{});
    }
    if constexpr (kAccumulate) add_term(U, C, Vp, S, Wp);
  }

  // The step n = m + 1 with b = 0 dropped (finite fixed jets): cur = a (z_over_r2 prev).
  template <bool kWithW>
  static void first_step(const Fixed& f, double a, const Jet& V, const Jet& W, Jet& Vc, Jet& Wc) {
    scaled_product_of(filled_like(Number{}, a), f.z_over_r2, V, Vc, Coefficients{});
    if constexpr (kWithW)
      scaled_product_of(filled_like(Number{}, a), f.z_over_r2, W, Wc, Coefficients{});
    else
      Wc = zero();
  }

  // prev becomes the next pair; with kAccumulate its term is added into U. Without kWithW
  // the W jets are +0 and stay so.
  template <bool kWithW, bool kAccumulate>
  KESTRINE_INLINE static void advance(const Fixed& f, ColumnFactors ab, Jet& Vp, const Jet& Vc,
                                      Jet& Wp, const Jet& Wc, double C, double S, Jet& U) {
    if constexpr (K == 1)
      step_in_one_pass<kWithW, kAccumulate>(
          f, filled_like(Number{}, ab.a), filled_like(Number{}, ab.b), Vp, Vc, Wp, Wc,
          filled_like(Number{}, C), filled_like(Number{}, S), U, Coefficients{});
    else
      step_in_passes<kWithW, kAccumulate>(f, ab, Vp, Vc, Wp, Wc, C, S, U);
  }

  static void add_term(Jet& U, double C, const Jet& V, double S, const Jet& W) {
    const Number Cv = filled_like(Number{}, C), Sv = filled_like(Number{}, S);
    for (int k = 0; k < N; ++k) U[k] = (U[k] + Cv * V[k]) + Sv * W[k];
  }
};

}  // namespace
}  // namespace kestrine::recursion
