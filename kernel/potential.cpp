#include "kestrine/potential.h"

#include "kestrine/batch.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "finite_bits.h"
#include "jet_packets.h"
#include "number_jets.h"
#include "recursion_factors.h"

namespace kestrine {
namespace {

// ---------------------------------------------------------------------------------------
// The potential and its recursion
//
//   (1)  U = sum_{n=2..N} sum_{m=0..min(n,M)} C(n,m) V(n,m) + S(n,m) W(n,m),
//   (2)  V(n,m) + i W(n,m) = r^-(n+1) Pbar(n,m)(z/r) (cos m lambda + i sin m lambda),
//
// with Pbar(n,m) = N(n,m) P(n,m) the fully normalised associated Legendre function without
// the Condon-Shortley phase, N(n,m)^2 = (2 - delta(m,0)) (2n + 1) (n - m)! / (n + m)!. The
// terms are generated in Cartesian coordinates, without latitude, longitude or any
// trigonometric function, from x/r^2, y/r^2, z/r^2, 1/r^2 and 1/r:
//
//   (3)  V(0,0) = 1/r,  W(0,0) = 0;
//   (4)  V(m,m) = c(m) (x/r^2 V(m-1,m-1) - y/r^2 W(m-1,m-1)),
//        W(m,m) = c(m) (x/r^2 W(m-1,m-1) + y/r^2 V(m-1,m-1));
//   (5)  V(n,m) = a(n,m) z/r^2 V(n-1,m) - b(n,m) 1/r^2 V(n-2,m),  and W(n,m) alike,
//        with V(m-1,m) = W(m-1,m) = 0.
//
// (4) is the sectoral step: (x + i y)/r^2 times the term of degree and order m - 1, since
// r^-(m+1) Pbar(m,m) e^(i m lambda) = c(m) ((x + i y)/r^2) r^-m Pbar(m-1,m-1) e^(i (m-1)
// lambda). (5) is the three-term recursion in degree of the Legendre functions,
// Pbar(n,m)(t) = a(n,m) t Pbar(n-1,m)(t) - b(n,m) Pbar(n-2,m)(t), multiplied by r^-(n+1)
// with t = z/r. Unnormalised, (3) to (5) are the recursions of Cunningham (1970) as given
// by Montenbruck and Gill (2000), section 3.2.4, whose factors are 2m - 1 for the sectoral
// step and (2n - 1)/(n - m), (n + m - 1)/(n - m) for the column; full normalisation
// multiplies each by the ratio of the normalisations of the terms it joins:
//
//   (6)  c(m)   = (2m - 1) N(m,m) / N(m-1,m-1)     = sqrt((2m + 1) / (2m)),   m >= 2,
//        c(1)   = N(1,1) / N(0,0)                  = sqrt(3)  (the delta(m,0) of N),
//   (7)  a(n,m) = (2n - 1)/(n - m) N(n,m) / N(n-1,m) = sqrt((4n^2 - 1) / (n^2 - m^2)),
//   (8)  b(n,m) = (n + m - 1)/(n - m) N(n,m) / N(n-2,m)
//               = sqrt(((2n + 1) ((n-1)^2 - m^2)) / ((2n - 3) (n^2 - m^2))),
//
// which are the sectoral and standard forward column factors of Holmes and Featherstone
// (2002). Run in Taylor arithmetic of order K, the recursion gives U together with all its
// partial derivatives up to order K at the evaluation point; the sequence of operations
// below fixes every rounding and is kept as it is.
//
// References
//   L. Cunningham, On the computation of the spherical harmonic terms needed during the
//     numerical integration of the orbital motion of an artificial satellite, Celestial
//     Mechanics 2 (1970) 207-216.
//   O. Montenbruck, E. Gill, Satellite Orbits: Models, Methods and Applications, Springer
//     (2000), section 3.2 (the geopotential, its recursions and its gradient).
//   S. A. Holmes, W. E. Featherstone, A unified approach to the Clenshaw summation and the
//     recursive computation of very high degree and order normalised associated Legendre
//     functions, Journal of Geodesy 76 (2002) 279-299, doi:10.1007/s00190-002-0216-2.
// ---------------------------------------------------------------------------------------

namespace simd = detail::simd;
using detail::ColumnFactors;
using detail::NumberJet;
using detail::RecursionFactors;
using simd::Double4;

// ---------------------------------------------------------------------------------------
// The set-up: the jets of the coordinates and of x/r^2, y/r^2, z/r^2, 1/r^2 and 1/r, over
// a number type V (one position for V = double, four for V = Double4), with the products
// written out at compile time. The factors (6) to (8) are read from the model's table
// (recursion_factors.h), formed there once by the same divisions and square roots.
// ---------------------------------------------------------------------------------------

template <class V, int K>
struct Coordinates {
  NumberJet<V, K> X, Y, Z, r2;
};

template <class V, int K>
inline Coordinates<V, K> coordinates(V x, V y, V z) {
  Coordinates<V, K> c{detail::seed_jet<V, K>(x, 0), detail::seed_jet<V, K>(y, 1),
                      detail::seed_jet<V, K>(z, 2), {}};
  c.r2 = add(add(mul(c.X, c.X), mul(c.Y, c.Y)), mul(c.Z, c.Z));
  return c;
}

// 1 / r^2, the series of power(r2, -1). At order 1 its constant factor is the quotient
// 1 / r2[0] rather than pow (the value evaluation divides: the quotient is the number
// power's own step 1 forms, and it spares the pow call), and the one term of the series is
// written out as inv_r2[k] = inv_r2[0] * (-(inv_r2[0] * r2[k])).
template <class V, int K>
inline NumberJet<V, K> reciprocal_square_radius(const NumberJet<V, K>& r2) {
  if constexpr (K == 1) {
    NumberJet<V, 1> inv_r2;
    inv_r2.c[0] = simd::div(simd::broadcast<V>(1.0), r2.c[0]);
    for (int k = 1; k < 4; ++k)
      inv_r2.c[k] = simd::mul(inv_r2.c[0], simd::negate(simd::mul(inv_r2.c[0], r2.c[k])));
    return inv_r2;
  } else {
    return power(r2, -1.0);
  }
}

// 1 / r = (1 / r^2)^(1/2), the series of power(inv_r2, 0.5). At order 1 the series has one
// term, written out (the operations power performs, without its loop over terms) as
// inv_r[0] = pow(inv_r2[0], 0.5) and inv_r[k] = inv_r[0] * (0.5 * ((1 / inv_r2[0]) * inv_r2[k])).
template <class V, int K>
inline NumberJet<V, K> reciprocal_radius(const NumberJet<V, K>& inv_r2) {
  if constexpr (K == 1) {
    NumberJet<V, 1> inv_r;
    inv_r.c[0] = detail::library_pow_lanes(inv_r2.c[0], 0.5);
    const V inv = simd::div(simd::broadcast<V>(1.0), inv_r2.c[0]);
    const V half = simd::broadcast<V>(0.5);
    for (int k = 1; k < 4; ++k) inv_r.c[k] = simd::mul(inv_r.c[0], simd::mul(half, simd::mul(inv, inv_r2.c[k])));
    return inv_r;
  } else {
    return power(inv_r2, 0.5);
  }
}

template <class V, int K>
struct RadialJets {
  NumberJet<V, K> x_over_r2, y_over_r2, z_over_r2, inv_r2, inv_r;

  // Every coefficient of inv_r2 and z_over_r2 finite. Then a product with a zero jet on the right is
  // the +0 jet exactly, which lets the sum skip two kinds of steps whose every coefficient
  // is known in advance: the b-term at n = m + 1 (b = 0 times the +0 jet is +0, and
  // x - (+0) = x for every x), and the whole W recursion of column 0 (W(n, 0) stays the +0
  // jet: each product is +0, a +0 and b +0 are +0, +0 - +0 = +0). Otherwise (1 / r^2 has
  // overflowed) those steps run as written, and carry the infinities and NaNs they make.
  bool finite() const { return all_finite(inv_r2) && all_finite(z_over_r2); }
};

// For coordinates that passed the radius test.
template <class V, int K>
inline RadialJets<V, K> radial_jets(const Coordinates<V, K>& c) {
  const NumberJet<V, K> inv_r2 = reciprocal_square_radius(c.r2);
  return RadialJets<V, K>{mul(c.X, inv_r2), mul(c.Y, inv_r2), mul(c.Z, inv_r2), inv_r2,
                          reciprocal_radius(inv_r2)};
}

// ---------------------------------------------------------------------------------------
// The two forms of the recursion's working jets.
//
// PacketForm: one position, its jet's coefficients side by side in the lanes of a few
// registers (jet_packets.h); the products are by the fixed left operands x_over_r2, y_over_r2, z_over_r2, inv_r2.
//
// LaneForm: four positions, one per lane, every coefficient a four-lane number
// (number_jets.h). A column step forms each new coefficient from its product sums and
// stores it over the old one of Vprev (from the last coefficient down, which is safe
// because coefficient k of a product reads the right operand only up to k), so no jet is
// copied within a column. An order-1 step does so in one pass in registers; an order-2 or
// order-3 jet is 10 or 20 registers, more than there are, so its step makes passes through
// memory that each hold only the low coefficients of one pair of operands.
//
// Both perform, lane by lane, the recursion's operations in its order:
//   sectoral:  V' = c (x_over_r2 V - y_over_r2 W),  W' = c (x_over_r2 W + y_over_r2 V)
//   column:    next = a (z_over_r2 cur) - b (inv_r2 prev), for V and for W
//   term:      U = (U + C V) + S W
// ---------------------------------------------------------------------------------------

template <int K>
inline TaylorJet<K> as_taylor_jet(const NumberJet<double, K>& a) {
  TaylorJet<K> r;
  for (int i = 0; i < TaylorJet<K>::size; ++i) r[i] = a.c[i];
  return r;
}

template <int K>
struct PacketForm {
  using Jet = detail::PacketJet<K>;
  struct Fixed {
    detail::FixedLeft<K> x_over_r2, y_over_r2, z_over_r2, inv_r2;
  };

  static Fixed fixed(const RadialJets<double, K>& r) {
    return Fixed{detail::fixed_left(as_taylor_jet(r.x_over_r2)), detail::fixed_left(as_taylor_jet(r.y_over_r2)),
                 detail::fixed_left(as_taylor_jet(r.z_over_r2)), detail::fixed_left(as_taylor_jet(r.inv_r2))};
  }
  static Jet zero() { return detail::zero_packets<K>(); }

  KESTRINE_INLINE static void sectoral(const Fixed& f, double c, const Jet& V, const Jet& W, Jet& Vn, Jet& Wn) {
    Vn = detail::scale(c, detail::sub(mul(f.x_over_r2, V), mul(f.y_over_r2, W)));
    Wn = detail::scale(c, detail::add(mul(f.x_over_r2, W), mul(f.y_over_r2, V)));
  }

  // The step n = m + 1 with b = 0 dropped (finite fixed jets): cur = a (z_over_r2 prev).
  template <bool kWithW>
  KESTRINE_INLINE static void first_step(const Fixed& f, double a, const Jet& V, const Jet& W, Jet& Vc, Jet& Wc) {
    Vc = detail::scale(a, mul(f.z_over_r2, V));
    Wc = kWithW ? detail::scale(a, mul(f.z_over_r2, W)) : zero();
  }

  // prev becomes the next pair; with kAccumulate its term is added into U. Without kWithW
  // the W jets are +0 and stay so.
  template <bool kWithW, bool kAccumulate>
  KESTRINE_INLINE static void advance(const Fixed& f, ColumnFactors ab, Jet& Vp, const Jet& Vc, Jet& Wp,
                      const Jet& Wc, double C, double S, Jet& U) {
    Vp = detail::scaled_difference(ab.a, mul(f.z_over_r2, Vc), ab.b, mul(f.inv_r2, Vp));
    if constexpr (K > 1) KESTRINE_SCHEDULE_HERE();
    if constexpr (kWithW) Wp = detail::scaled_difference(ab.a, mul(f.z_over_r2, Wc), ab.b, mul(f.inv_r2, Wp));
    if constexpr (K > 1) KESTRINE_SCHEDULE_HERE();
    if constexpr (kAccumulate) detail::accumulate_term(U, C, Vp, S, Wp);
  }

  KESTRINE_INLINE static void add_term(Jet& U, double C, const Jet& V, double S, const Jet& W) {
    detail::accumulate_term(U, C, V, S, W);
  }
};

template <int K>
struct LaneForm {
  using Jet = NumberJet<Double4, K>;
  using Held = detail::HeldJet<Double4, K>;
  static constexpr int N = Jet::size;
  using Coefficients = std::make_index_sequence<N>;
  struct Fixed {
    Jet x_over_r2, y_over_r2, z_over_r2, inv_r2;
  };

  static Fixed fixed(const RadialJets<Double4, K>& r) { return Fixed{r.x_over_r2, r.y_over_r2, r.z_over_r2, r.inv_r2}; }
  static Jet zero() { return detail::constant_jet<Double4, K>(simd::zero()); }

  template <int k, class A, class B>
  KESTRINE_INLINE static Double4 product(const A& a, const B& b) {
    return detail::product_coefficient<k>(a, b);
  }

  template <std::size_t... k>
  static void sectoral(const Fixed& f, Double4 c, const Jet& V, const Jet& W, Jet& Vn, Jet& Wn,
                       std::index_sequence<k...>) {
    const Held x_over_r2(f.x_over_r2), y_over_r2(f.y_over_r2), v(V), w(W);
    ((Vn.c[k] = simd::mul(c, simd::sub(product<k>(x_over_r2, v), product<k>(y_over_r2, w))),
      Wn.c[k] = simd::mul(c, simd::add(product<k>(x_over_r2, w), product<k>(y_over_r2, v)))),
     ...);
  }
  static void sectoral(const Fixed& f, double c, const Jet& V, const Jet& W, Jet& Vn, Jet& Wn) {
    sectoral(f, simd::splat(c), V, W, Vn, Wn, Coefficients{});
  }

  // One pass for jets that fit in registers (order 1), from the last coefficient down:
  // Vp = a (z_over_r2 Vc) - b (inv_r2 Vp), Wp likewise, and with kAccumulate the term into U.
  template <bool kWithW, bool kAccumulate, int k>
  KESTRINE_INLINE static void step_coefficient(const Fixed& f, Double4 a, Double4 b, Jet& Vp,
                                               const Jet& Vc, Jet& Wp, const Jet& Wc, Double4 C,
                                               Double4 S, Jet& U) {
    const Double4 V = simd::sub(simd::mul(a, product<k>(f.z_over_r2, Vc)), simd::mul(b, product<k>(f.inv_r2, Vp)));
    Vp.c[k] = V;
    Double4 W = Wp.c[k];
    if constexpr (kWithW) {
      W = simd::sub(simd::mul(a, product<k>(f.z_over_r2, Wc)), simd::mul(b, product<k>(f.inv_r2, Wp)));
      Wp.c[k] = W;
    }
    if constexpr (kAccumulate)
      U.c[k] = simd::add(simd::add(U.c[k], simd::mul(C, V)), simd::mul(S, W));
  }
  template <bool kWithW, bool kAccumulate, std::size_t... i>
  KESTRINE_INLINE static void step_in_one_pass(const Fixed& f, Double4 a, Double4 b, Jet& Vp,
                                               const Jet& Vc, Jet& Wp, const Jet& Wc,
                                               Double4 C, Double4 S, Jet& U,
                                               std::index_sequence<i...>) {
    (step_coefficient<kWithW, kAccumulate, N - 1 - int(i)>(f, a, b, Vp, Vc, Wp, Wc, C, S, U), ...);
  }

  // T = a (z_over_r2 cur), coefficient by coefficient.
  template <int k>
  KESTRINE_INLINE static void scaled_product_of(Double4 a, const Held& z_over_r2, const Held& cur, Jet& T) {
    T.c[k] = simd::mul(a, product<k>(z_over_r2, cur));
    KESTRINE_SCHEDULE_HERE();
  }
  template <std::size_t... k>
  KESTRINE_INLINE static void scaled_product_of(Double4 a, const Jet& z_over_r2, const Jet& cur, Jet& T,
                                                std::index_sequence<k...>) {
    const Held z(z_over_r2), c(cur);
    (scaled_product_of<int(k)>(a, z, c, T), ...);
  }
  // prev = T - b (inv_r2 prev), from the last coefficient down, each over the old one.
  template <int k>
  KESTRINE_INLINE static void difference_of(Double4 b, const Held& inv_r2, const Held& p, Jet& prev,
                                            const Jet& T) {
    prev.c[k] = simd::sub(T.c[k], simd::mul(b, product<k>(inv_r2, p)));
    KESTRINE_SCHEDULE_HERE();
  }
  template <std::size_t... i>
  KESTRINE_INLINE static void difference_of(Double4 b, const Jet& inv_r2, Jet& prev, const Jet& T,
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
    const Double4 a = simd::splat(ab.a), b = simd::splat(ab.b);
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
    scaled_product_of(simd::splat(a), f.z_over_r2, V, Vc, Coefficients{});
    if constexpr (kWithW)
      scaled_product_of(simd::splat(a), f.z_over_r2, W, Wc, Coefficients{});
    else
      Wc = zero();
  }

  // prev becomes the next pair; with kAccumulate its term is added into U. Without kWithW
  // the W jets are +0 and stay so.
  template <bool kWithW, bool kAccumulate>
  KESTRINE_INLINE static void advance(const Fixed& f, ColumnFactors ab, Jet& Vp, const Jet& Vc,
                                      Jet& Wp, const Jet& Wc, double C, double S, Jet& U) {
    if constexpr (K == 1)
      step_in_one_pass<kWithW, kAccumulate>(f, simd::splat(ab.a), simd::splat(ab.b), Vp, Vc, Wp,
                                            Wc, simd::splat(C), simd::splat(S), U, Coefficients{});
    else
      step_in_passes<kWithW, kAccumulate>(f, ab, Vp, Vc, Wp, Wc, C, S, U);
  }

  static void add_term(Jet& U, double C, const Jet& V, double S, const Jet& W) {
    const Double4 Cv = simd::splat(C), Sv = simd::splat(S);
    for (int k = 0; k < N; ++k)
      U.c[k] = simd::add(simd::add(U.c[k], simd::mul(Cv, V.c[k])), simd::mul(Sv, W.c[k]));
  }
};

// ---------------------------------------------------------------------------------------
// The recursion
// ---------------------------------------------------------------------------------------

// Column m from its sectoral pair (V(m,m), W(m,m)), which it uses up, added into U: the
// diagonal term for m >= 2, then V(n,m), W(n,m) for n = m+1 .. N, each term added for
// n >= 2. Vc and Wc are working storage. Without kWithW the W jets are +0 throughout
// (column 0 with finite fixed jets).
template <class Form, bool kFinite, bool kWithW>
KESTRINE_INLINE void sum_column(const Harmonics& model, const typename Form::Fixed& f, int m,
                       typename Form::Jet& V, typename Form::Jet& W, typename Form::Jet& Vc,
                       typename Form::Jet& Wc, typename Form::Jet& U) {
  const int N = model.degree;
  const double* C = model.C.data() + m * model.C.rows();
  const double* S = model.S.data() + m * model.S.rows();
  const ColumnFactors* steps = model.factors->column(m);  // step n at [n - m - 1]

  if (m >= 2) Form::add_term(U, C[m], V, S[m], W);
  if (N < m + 1) return;

  // n = m + 1: b = 0 and the previous pair is the zero jet.
  if constexpr (kFinite) {
    Form::template first_step<kWithW>(f, steps[0].a, V, W, Vc, Wc);
  } else {
    Vc = Form::zero();
    Wc = Form::zero();
    Form::template advance<true, false>(f, steps[0], Vc, V, Wc, W, 0.0, 0.0, U);
  }
  if (m + 1 >= 2) Form::add_term(U, C[m + 1], Vc, S[m + 1], Wc);

  // From here on the older pair is overwritten by the next one; the two pairs take turns.
  int n = m + 2;
  for (; n + 1 <= N; n += 2) {
    Form::template advance<kWithW, true>(f, steps[n - m - 1], V, Vc, W, Wc, C[n], S[n], U);
    Form::template advance<kWithW, true>(f, steps[n - m], Vc, V, Wc, W, C[n + 1], S[n + 1], U);
  }
  if (n <= N)
    Form::template advance<kWithW, true>(f, steps[n - m - 1], V, Vc, W, Wc, C[n], S[n], U);
}

template <class Form, bool kFinite>
void sum_terms(const Harmonics& model, const typename Form::Fixed& f,
               const typename Form::Jet& inv_r, typename Form::Jet& U) {
  using Jet = typename Form::Jet;
  const RecursionFactors& factors = *model.factors;
  const int N = model.degree;
  const int M = model.order;
  U = Form::zero();

  // The sectoral pair of the next column is formed before the current column runs: it
  // depends only on the current pair, and so overlaps with the column's steps.
  Jet V = inv_r, W = Form::zero(), Vnext, Wnext, Vc, Wc;
  for (int m = 0; m <= M; ++m) {
    if (m < M) Form::sectoral(f, factors.sectoral(m + 1), V, W, Vnext, Wnext);
    if (N >= m) {
      if (kFinite && m == 0)
        sum_column<Form, kFinite, false>(model, f, m, V, W, Vc, Wc, U);
      else
        sum_column<Form, kFinite, true>(model, f, m, V, W, Vc, Wc, U);
    }
    if (m < M) {
      V = Vnext;
      W = Wnext;
    }
  }
}

// ---------------------------------------------------------------------------------------
// Two columns side by side (one position, finite fixed jets)
//
// In the form of one position a column step is one chain of dependent operations per jet
// (two products, a scaling, a difference), and the chain, not the number of operations,
// sets the pace. Columns m and m + 1 depend on each other only through U, whose terms are
// added in order, column m's before column m + 1's; so the two columns run side by side,
// column m's terms going into U as they come and column m + 1's pairs into a buffer, added
// after column m ends in their order. The buffer holds kPairedSteps steps; a longer column
// m + 1 goes on alone after it is emptied.
// ---------------------------------------------------------------------------------------

// A column in flight: its two latest pairs, of degrees n - 1 and n.
template <int K, bool kWithW>
struct RunningColumn {
  using Form = PacketForm<K>;
  using Jet = typename Form::Jet;

  // Column m from its sectoral pair, after the step n = m + 1 (b = 0 dropped).
  RunningColumn(const Harmonics& model, const typename Form::Fixed& f, int m, const Jet& V,
                const Jet& W)
      : Vp(V), Wp(W), n(m + 1), next_step(model.factors->column(m)),
        C(model.C.data() + m * model.C.rows()), S(model.S.data() + m * model.S.rows()) {
    Form::template first_step<kWithW>(f, (next_step++)->a, V, W, Vc, Wc);
  }

  KESTRINE_INLINE void step(const typename Form::Fixed& f) {
    const ColumnFactors ab = *next_step++;
    ++n;
    const Jet Vn = detail::scaled_difference(ab.a, mul(f.z_over_r2, Vc), ab.b, mul(f.inv_r2, Vp));
    Vp = Vc;
    Vc = Vn;
    if constexpr (kWithW) {
      const Jet Wn = detail::scaled_difference(ab.a, mul(f.z_over_r2, Wc), ab.b, mul(f.inv_r2, Wp));
      Wp = Wc;
      Wc = Wn;
    }
  }

  // The term of degree n, for n >= 2.
  KESTRINE_INLINE void add_term_to(Jet& U) const {
    if (n >= 2) detail::accumulate_term(U, C[n], Vc, S[n], Wc);
  }

  Jet Vp, Vc, Wp, Wc;
  int n;
  const ColumnFactors* next_step;  // the factors of step n + 1
  const double* C;                 // column m of the coefficients, at [n]
  const double* S;
};

// The buffer of column m + 1's pairs: 2 x 257 order-1 jets, about 16 KiB on the stack, so
// it stays in the first-level cache beside the coefficients being read; every column of a
// field up to degree 257 runs paired to its end.
inline constexpr int kPairedSteps = 256;

// Columns m and m + 1 from their sectoral pairs; column m has W jets unless kWithW is
// false (column 0).
template <int K, bool kWithW>
void sum_column_pair(const Harmonics& model, const typename PacketForm<K>::Fixed& f, int m,
                     const detail::PacketJet<K>& V0, const detail::PacketJet<K>& W0,
                     const detail::PacketJet<K>& V1, const detail::PacketJet<K>& W1,
                     detail::PacketJet<K>& sum) {
  using Jet = detail::PacketJet<K>;
  Jet U = sum;  // a local of its own, so that no store into the buffer can touch it
  const int N = model.degree;  // >= m + 1, since m + 1 is an order of the model
  const double* C1 = model.C.data() + (m + 1) * model.C.rows();
  const double* S1 = model.S.data() + (m + 1) * model.S.rows();

  // The pairs of column m + 1 kept for U: degrees first .. first + kept - 1 (the diagonal
  // term only for m + 1 >= 2).
  Jet keptV[kPairedSteps + 1], keptW[kPairedSteps + 1];
  int kept = 0;
  const int first = m + 1 >= 2 ? m + 1 : m + 2;
  if (m + 1 >= 2) {
    keptV[kept] = V1;
    keptW[kept++] = W1;
  }

  if (m >= 2) detail::accumulate_term(U, model.C(m, m), V0, model.S(m, m), W0);
  RunningColumn<K, kWithW> a(model, f, m, V0, W0);
  a.add_term_to(U);
  if (N >= m + 2) {
    RunningColumn<K, true> b(model, f, m + 1, V1, W1);
    keptV[kept] = b.Vc;
    keptW[kept++] = b.Wc;
    while (b.n < N && kept <= kPairedSteps) {
      a.step(f);
      a.add_term_to(U);
      b.step(f);
      keptV[kept] = b.Vc;
      keptW[kept++] = b.Wc;
    }
    while (a.n < N) {
      a.step(f);
      a.add_term_to(U);
    }
    for (int t = 0; t < kept; ++t) detail::accumulate_term(U, C1[first + t], keptV[t], S1[first + t], keptW[t]);
    while (b.n < N) {
      b.step(f);
      b.add_term_to(U);
    }
  } else {
    while (a.n < N) {
      a.step(f);
      a.add_term_to(U);
    }
    for (int t = 0; t < kept; ++t) detail::accumulate_term(U, C1[first + t], keptV[t], S1[first + t], keptW[t]);
  }
  sum = U;
}

// The sum with finite fixed jets, two columns at a time.
template <int K>
void sum_terms_in_pairs(const Harmonics& model, const typename PacketForm<K>::Fixed& f,
                        const detail::PacketJet<K>& inv_r, detail::PacketJet<K>& U) {
  using Form = PacketForm<K>;
  using Jet = detail::PacketJet<K>;
  const RecursionFactors& factors = *model.factors;
  const int M = model.order;
  U = Form::zero();
  Jet V = inv_r, W = Form::zero();  // the sectoral pair of column m
  int m = 0;
  for (; m + 1 <= M; m += 2) {
    Jet V1, W1, V2, W2;
    Form::sectoral(f, factors.sectoral(m + 1), V, W, V1, W1);
    if (m + 2 <= M) Form::sectoral(f, factors.sectoral(m + 2), V1, W1, V2, W2);
    if (m == 0)
      sum_column_pair<K, false>(model, f, m, V, W, V1, W1, U);
    else
      sum_column_pair<K, true>(model, f, m, V, W, V1, W1, U);
    if (m + 2 <= M) {
      V = V2;
      W = W2;
    }
  }
  if (m == M) {
    Jet Vc, Wc;
    if (m == 0)
      sum_column<Form, true, false>(model, f, m, V, W, Vc, Wc, U);
    else
      sum_column<Form, true, true>(model, f, m, V, W, Vc, Wc, U);
  }
}

template <class Form, class V, int K>
inline void sum_terms(const Harmonics& model, const RadialJets<V, K>& radial,
                      const typename Form::Jet& inv_r, typename Form::Jet& U) {
  const typename Form::Fixed f = Form::fixed(radial);
  if (radial.finite())
    sum_terms<Form, true>(model, f, inv_r, U);
  else
    sum_terms<Form, false>(model, f, inv_r, U);
}

template <int K>
TaylorJet<K> potential_jet(const Harmonics& model, const double* position) {
  detail::require_evaluable(model);
  const Coordinates<double, K> c = coordinates<double, K>(position[0], position[1], position[2]);
  if (!detail::is_positive_finite(c.r2.c[0])) throw_radius_error();
  const RadialJets<double, K> radial = radial_jets(c);
  detail::PacketJet<K> U;
  const detail::PacketJet<K> inv_r = detail::to_packets(as_taylor_jet(radial.inv_r));
  if (K == 1 && radial.finite())
    sum_terms_in_pairs<K>(model, PacketForm<K>::fixed(radial), inv_r, U);
  else
    sum_terms<PacketForm<K>>(model, radial, inv_r, U);
  return detail::from_packets(U);
}

// Four positions that all pass the radius test, side by side.
template <int K>
void lane_parallel_potential_jet(const Harmonics& model, ConstLaneVectorView x, LaneJet<K>& out) {
  detail::require_evaluable(model);
  const Coordinates<Double4, K> c =
      coordinates<Double4, K>(simd::load(x.v[0]), simd::load(x.v[1]), simd::load(x.v[2]));
  const RadialJets<Double4, K> radial = radial_jets(c);
  NumberJet<Double4, K> U;
  sum_terms<LaneForm<K>>(model, radial, radial.inv_r, U);
  for (int i = 0; i < LaneJet<K>::size; ++i) simd::store(out.v[i], U.c[i]);
}

// ---------------------------------------------------------------------------------------
// Derivative read-outs. A derivative is its coefficient times the factorial weight
// a! b! c!, an integer product converted to binary64 and applied in one multiplication.
// The coefficient index and weight of d/dx_j d/dx_k (d/dx_l) depend only on the multiset
// {j, k (, l)}, so every permutation reads the same number and the matrices come out
// exactly symmetric although all nine elements are formed one by one.
// ---------------------------------------------------------------------------------------

struct Readout {
  int index;
  double weight;
};

constexpr Readout readout(int a, int b, int c) {
  constexpr int factorial[4] = {1, 1, 2, 6};
  return Readout{monomial_index(a, b, c), double(factorial[a] * factorial[b] * factorial[c])};
}

struct SecondReadouts {
  Readout r[3][3];
};
struct ThirdReadouts {
  Readout r[3][3][3];
};

constexpr SecondReadouts make_second_readouts() {
  SecondReadouts t{};
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k) {
      int e[3] = {0, 0, 0};
      ++e[j];
      ++e[k];
      t.r[j][k] = readout(e[0], e[1], e[2]);
    }
  return t;
}

constexpr ThirdReadouts make_third_readouts() {
  ThirdReadouts t{};
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k)
      for (int l = 0; l < 3; ++l) {
        int e[3] = {0, 0, 0};
        ++e[j];
        ++e[k];
        ++e[l];
        t.r[j][k][l] = readout(e[0], e[1], e[2]);
      }
  return t;
}

constexpr SecondReadouts kSecond = make_second_readouts();
constexpr ThirdReadouts kThird = make_third_readouts();

template <class Jet>
inline double second_derivative(const Jet& U, int j, int k) {
  const Readout& r = kSecond.r[j][k];
  return r.weight * U[r.index];
}

template <class Jet>
inline double third_derivative(const Jet& U, int j, int k, int l) {
  const Readout& r = kThird.r[j][k][l];
  return r.weight * U[r.index];
}

// The read-outs, written once for a single jet and for one lane of four. `Jet` gives
// coefficient i as U[i].
template <class Jet>
void read_value_of(const Jet& U, VectorSlots fx) {
  for (int k = 0; k < 3; ++k) fx[k] = U[1 + k];
}

// Acceleration, then J(i, j) row by row.
template <class Jet>
void read_value_jacobian_of(const Jet& U, VectorSlots fx, MatrixSlots jx) {
  for (int i = 0; i < 3; ++i) {
    fx[i] = U[1 + i];
    for (int j = 0; j < 3; ++j) jx(i, j) = second_derivative(U, i, j);
  }
}

// f, J, g = J^T lambda and H = sum_l lambda_l d^3U/dx_j dx_k dx_l, in the order j, then k,
// then l; g[j] reads J(j, k) back after writing it.
template <class Jet>
void read_adjoint_of(const Jet& U, VectorSlots fx, MatrixSlots jx, VectorSlots gx,
                     MatrixSlots hx, ConstVectorSlots lambda) {
  for (int j = 0; j < 3; ++j) {
    fx[j] = U[1 + j];
    gx[j] = 0.0;
    for (int k = 0; k < 3; ++k) {
      double& J = jx(j, k);
      J = second_derivative(U, j, k);
      gx[j] = std::fma(J, lambda[k], gx[j]);
      double& H = hx(j, k);
      H = 0.0;
      for (int l = 0; l < 3; ++l) H = std::fma(lambda[l], third_derivative(U, j, k, l), H);
    }
  }
}

// Lane l of four jets.
template <int K>
struct LaneOfJet {
  const LaneJet<K>& jets;
  int lane;
  double operator[](int i) const { return jets.v[i][lane]; }
};

}  // namespace

void throw_radius_error() { throw std::invalid_argument("Non-finite or zero harmonic radius"); }

bool accepts_position(const double* position) {
  const double r2 = (position[0] * position[0] + position[1] * position[1]) +
                    position[2] * position[2];
  return detail::is_positive_finite(r2);
}

int first_refused_lane(ConstLaneVectorView x) {
  for (int lane = 0; lane < 4; ++lane) {
    const double p[3] = {x.v[0][lane], x.v[1][lane], x.v[2][lane]};
    if (!accepts_position(p)) return lane;
  }
  return 4;
}

TaylorJet<1> potential_jet1(const Harmonics& model, const double* position) {
  return potential_jet<1>(model, position);
}
TaylorJet<2> potential_jet2(const Harmonics& model, const double* position) {
  return potential_jet<2>(model, position);
}
TaylorJet<3> potential_jet3(const Harmonics& model, const double* position) {
  return potential_jet<3>(model, position);
}

void read_value(const TaylorJet<1>& U, VectorSlots fx) { read_value_of(U, fx); }
void read_value_jacobian(const TaylorJet<2>& U, VectorSlots fx, MatrixSlots jx) {
  read_value_jacobian_of(U, fx, jx);
}
void read_adjoint(const TaylorJet<3>& U, VectorSlots fx, MatrixSlots jx, VectorSlots gx,
                  MatrixSlots hx, ConstVectorSlots lambda) {
  read_adjoint_of(U, fx, jx, gx, hx, lambda);
}

void value(const Harmonics& model, const double* x, double* fx) {
  read_value(potential_jet1(model, x), {fx});
}

void value_jacobian(const Harmonics& model, const double* x, double* fx, double* jx,
                    std::ptrdiff_t jx_stride) {
  read_value_jacobian(potential_jet2(model, x), {fx}, {jx, 1, jx_stride});
}

void value_adjoint(const Harmonics& model, const double* x, double* fx, double* jx,
                   std::ptrdiff_t jx_stride, double* gx, double* hx, std::ptrdiff_t hx_stride,
                   const double* lambda) {
  read_adjoint(potential_jet3(model, x), {fx}, {jx, 1, jx_stride}, {gx}, {hx, 1, hx_stride},
               {lambda});
}

void potential_jet1_lanes(const Harmonics& model, ConstLaneVectorView x, LaneJet<1>& U) {
  lane_parallel_potential_jet<1>(model, x, U);
}
void potential_jet2_lanes(const Harmonics& model, ConstLaneVectorView x, LaneJet<2>& U) {
  lane_parallel_potential_jet<2>(model, x, U);
}
void potential_jet3_lanes(const Harmonics& model, ConstLaneVectorView x, LaneJet<3>& U) {
  lane_parallel_potential_jet<3>(model, x, U);
}

void read_value(const LaneJet<1>& U, const LaneVectorSlots& fx) {
  for (int l = 0; l < 4; ++l) read_value_of(LaneOfJet<1>{U, l}, fx.lane[l]);
}
void read_value_jacobian(const LaneJet<2>& U, const LaneVectorSlots& fx,
                         const LaneMatrixSlots& jx) {
  for (int l = 0; l < 4; ++l) read_value_jacobian_of(LaneOfJet<2>{U, l}, fx.lane[l], jx.lane[l]);
}
void read_adjoint(const LaneJet<3>& U, const LaneVectorSlots& fx, const LaneMatrixSlots& jx,
                  const LaneVectorSlots& gx, const LaneMatrixSlots& hx,
                  ConstLaneVectorView lambda) {
  for (int l = 0; l < 4; ++l)
    read_adjoint_of(LaneOfJet<3>{U, l}, fx.lane[l], jx.lane[l], gx.lane[l], hx.lane[l],
                    lambda.lane(l));
}

void value_lanes(const Harmonics& model, ConstLaneVectorView x, const LaneVectorSlots& fx) {
  LaneJet<1> U;
  potential_jet1_lanes(model, x, U);
  read_value(U, fx);
}

void value_jacobian_lanes(const Harmonics& model, ConstLaneVectorView x,
                          const LaneVectorSlots& fx, const LaneMatrixSlots& jx) {
  LaneJet<2> U;
  potential_jet2_lanes(model, x, U);
  read_value_jacobian(U, fx, jx);
}

void value_adjoint_lanes(const Harmonics& model, ConstLaneVectorView x,
                         const LaneVectorSlots& fx, const LaneMatrixSlots& jx,
                         const LaneVectorSlots& gx, const LaneMatrixSlots& hx,
                         ConstLaneVectorView lambda) {
  LaneJet<3> U;
  potential_jet3_lanes(model, x, U);
  read_adjoint(U, fx, jx, gx, hx, lambda);
}

// The groups of the toolkit's contract (batch.h): one group through the batching layer.
// A refused lane ends the run before anything of it is written.

void value_group(const Harmonics& model, ConstLaneVectorView x, const LaneVectorSlots& fx) {
  const std::ptrdiff_t refused = for_each_group(
      LaneRows{x}, 0, 4, [&](std::ptrdiff_t, ConstLaneVectorView) { value_lanes(model, x, fx); },
      [&](std::ptrdiff_t l, const double* p) { read_value(potential_jet1(model, p), fx.lane[l]); });
  if (refused >= 0) throw_radius_error();
}

void value_jacobian_group(const Harmonics& model, ConstLaneVectorView x,
                          const LaneVectorSlots& fx, const LaneMatrixSlots& jx) {
  const std::ptrdiff_t refused = for_each_group(
      LaneRows{x}, 0, 4,
      [&](std::ptrdiff_t, ConstLaneVectorView) { value_jacobian_lanes(model, x, fx, jx); },
      [&](std::ptrdiff_t l, const double* p) {
        read_value_jacobian(potential_jet2(model, p), fx.lane[l], jx.lane[l]);
      });
  if (refused >= 0) throw_radius_error();
}

void value_adjoint_group(const Harmonics& model, ConstLaneVectorView x,
                         const LaneVectorSlots& fx, const LaneMatrixSlots& jx,
                         const LaneVectorSlots& gx, const LaneMatrixSlots& hx,
                         ConstLaneVectorView lambda) {
  const std::ptrdiff_t refused = for_each_group(
      LaneRows{x}, 0, 4,
      [&](std::ptrdiff_t, ConstLaneVectorView) {
        value_adjoint_lanes(model, x, fx, jx, gx, hx, lambda);
      },
      [&](std::ptrdiff_t l, const double* p) {
        read_adjoint(potential_jet3(model, p), fx.lane[l], jx.lane[l], gx.lane[l], hx.lane[l],
                     lambda.lane(int(l)));
      });
  if (refused >= 0) throw_radius_error();
}

}  // namespace kestrine
