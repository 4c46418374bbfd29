// The potential recursion over a Form (kernel-internal): the set-up of the radial jets,
// the interface every Form provides, and the sum over the columns. The Forms are in
// single_position_form.h (one position) and side_by_side_form.h (four or eight positions side by
// side).
#pragma once

#include "jets/number_jet.h"
#include "kestrine/harmonics.h"
#include "numbers/finite_bits.h"
#include "recursion/recursion_factors.h"
#include "recursion/sectoral_scaling.h"

// Included by potential.cpp alone: internal linkage lets the compiler inline the whole
// recursion into the jet evaluations there.
namespace kestrine::recursion {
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
  Jet<V, K> X, Y, Z, r2;
};

template <class V, int K>
inline Coordinates<V, K> coordinates(V x, V y, V z) {
  Coordinates<V, K> c{seed<K, V>(x, 0), seed<K, V>(y, 1), seed<K, V>(z, 2), {}};
  c.r2 = add(add(mul(c.X, c.X), mul(c.Y, c.Y)), mul(c.Z, c.Z));
  return c;
}

// 1 / r^2, the series of power(r2, -1). At order 1 its constant factor is the quotient
// 1 / r2[0] rather than pow (the value evaluation divides: the quotient is the number
// power's own step 1 forms, and it spares the pow call), and the one term of the series is
// written out as inv_r2[k] = inv_r2[0] * (-(inv_r2[0] * r2[k])).
template <class V, int K>
inline Jet<V, K> reciprocal_square_radius(const Jet<V, K>& r2) {
  if constexpr (K == 1) {
    Jet<V, 1> inv_r2;
    inv_r2[0] = filled_like(r2[0], 1.0) / r2[0];
    for (int k = 1; k < 4; ++k) inv_r2[k] = inv_r2[0] * -(inv_r2[0] * r2[k]);
    return inv_r2;
  } else {
    return power(r2, -1.0);
  }
}

// 1 / r = (1 / r^2)^(1/2), the series of power(inv_r2, 0.5). At order 1 the series has one
// term, written out (the operations power performs, without its loop over terms) as
// inv_r[0] = pow(inv_r2[0], 0.5) and inv_r[k] = inv_r[0] * (0.5 * ((1 / inv_r2[0]) * inv_r2[k])).
template <class V, int K>
inline Jet<V, K> reciprocal_radius(const Jet<V, K>& inv_r2) {
  if constexpr (K == 1) {
    Jet<V, 1> inv_r;
    inv_r[0] = library_pow(inv_r2[0], 0.5);
    const V inv = filled_like(inv_r2[0], 1.0) / inv_r2[0];
    const V half = filled_like(inv_r2[0], 0.5);
    for (int k = 1; k < 4; ++k) inv_r[k] = inv_r[0] * (half * (inv * inv_r2[k]));
    return inv_r;
  } else {
    return power(inv_r2, 0.5);
  }
}

template <class V, int K>
struct RadialJets {
  Jet<V, K> x_over_r2, y_over_r2, z_over_r2, inv_r2, inv_r;

  // Every coefficient of inv_r2 and z_over_r2 finite. Then a product with a zero jet on the right
  // is the +0 jet exactly, which lets the sum skip two kinds of steps whose every coefficient is
  // known in advance: the b-term at n = m + 1 (b = 0 times the +0 jet is +0, and x - (+0) = x for
  // every x), and the whole W recursion of column 0 (W(n, 0) stays the +0 jet: each product is +0,
  // a +0 and b +0 are +0, +0 - +0 = +0). Otherwise (1 / r^2 has overflowed) those steps run as
  // written, and carry the infinities and NaNs they make.
  bool finite() const { return detail::all_finite(inv_r2) && detail::all_finite(z_over_r2); }
};

// For coordinates that passed the radius test.
template <class V, int K>
inline RadialJets<V, K> radial_jets(const Coordinates<V, K>& c) {
  const Jet<V, K> inv_r2 = reciprocal_square_radius(c.r2);
  return RadialJets<V, K>{mul(c.X, inv_r2), mul(c.Y, inv_r2), mul(c.Z, inv_r2), inv_r2,
                          reciprocal_radius(inv_r2)};
}

// ---------------------------------------------------------------------------------------
// The Form of the recursion: how one form keeps and combines its working jets. A Form
// provides
//   Jet                         a working jet (the V, W pairs and the sum U);
//   Fixed, fixed(radial)        the fixed left operands x_over_r2, y_over_r2, z_over_r2,
//                               inv_r2, prepared once per evaluation;
//   zero()                      the +0 jet;
//   sectoral(f, c, V, W, Vn, Wn)            Vn = c (x_over_r2 V - y_over_r2 W),
//                                           Wn = c (x_over_r2 W + y_over_r2 V);
//   first_step<kWithW>(f, a, V, W, Vc, Wc)  the step n = m + 1 with b = 0 dropped:
//                                           Vc = a (z_over_r2 V), Wc likewise or +0;
//   advance<kWithW, kAccumulate>(f, ab, Vp, Vc, Wp, Wc, C, S, U)
//                               Vp = a (z_over_r2 Vc) - b (inv_r2 Vp), Wp likewise (or
//                               left +0 without kWithW), then with kAccumulate the term
//                               U = (U + C Vp) + S Wp;
//   add_term(U, C, V, S, W)     U = (U + C V) + S W.
// Every member performs, lane by lane, exactly these operations in this order.
// ---------------------------------------------------------------------------------------

// ---------------------------------------------------------------------------------------
// The recursion
// ---------------------------------------------------------------------------------------

// The step n = m + 1 of column m from its sectoral pair (V, W) into (Vc, Wc): b = 0 and
// the previous pair is the zero jet, so with finite fixed jets the b-term is dropped;
// otherwise the step runs as written and carries the infinities and NaNs it makes.
template <class Form, bool kFinite, bool kWithW>
KESTRINE_INLINE void first_column_step(const typename Form::Fixed& f, ColumnFactors step,
                                       const typename Form::Jet& V, const typename Form::Jet& W,
                                       typename Form::Jet& Vc, typename Form::Jet& Wc,
                                       typename Form::Jet& U) {
  if constexpr (kFinite) {
    Form::template first_step<kWithW>(f, step.a, V, W, Vc, Wc);
  } else {
    Vc = Form::zero();
    Wc = Form::zero();
    Form::template advance<true, false>(f, step, Vc, V, Wc, W, 0.0, 0.0, U);
  }
}

// Column m from its sectoral pair (V(m,m), W(m,m)), which it uses up, added into U: the
// diagonal term for m >= 2, then V(n,m), W(n,m) for n = m+1 .. N, each term added for
// n >= 2. Vc and Wc are working storage. Without kWithW the W jets are +0 throughout
// (column 0 with finite fixed jets).
template <class Form, bool kFinite, bool kWithW>
KESTRINE_INLINE void sum_column(const Harmonics& model, const typename Form::Fixed& f, int m,
                                typename Form::Jet& V, typename Form::Jet& W,
                                typename Form::Jet& Vc, typename Form::Jet& Wc,
                                typename Form::Jet& U) {
  const int N = model.degree;
  const double* C = model.C.data() + m * model.C.rows();
  const double* S = model.S.data() + m * model.S.rows();
  const ColumnFactors* steps = model.factors->column(m);  // step n at [n - m - 1]

  if (m >= 2) Form::add_term(U, C[m], V, S[m], W);
  if (N < m + 1) return;

  first_column_step<Form, kFinite, kWithW>(f, steps[0], V, W, Vc, Wc, U);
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

// Column m unscaled: without the W recursion for column 0 with finite fixed jets.
template <class Form, bool kFinite>
KESTRINE_INLINE void sum_unscaled_column(const Harmonics& model, const typename Form::Fixed& f,
                                         int m, typename Form::Jet& V, typename Form::Jet& W,
                                         typename Form::Jet& Vc, typename Form::Jet& Wc,
                                         typename Form::Jet& U) {
  if (kFinite && m == 0)
    sum_column<Form, kFinite, false>(model, f, m, V, W, Vc, Wc, U);
  else
    sum_column<Form, kFinite, true>(model, f, m, V, W, Vc, Wc, U);
}

// Column m as sum_column forms it, from a sectoral pair carried scaled (9) in some
// position: the same steps, each followed by the test of the newest pair against
// kLargePair, and the terms added at true size (10); returns U with the column's terms. A
// position whose count is 0 runs exactly sum_column's operations (the factor 1.0 of (10)
// is the identity). Column 0 is never scaled (its pair is 1/r, above kSmallPair), so the W
// jets are always formed.
template <class Form, bool kFinite>
typename Form::Jet sum_scaled_column(const Harmonics& model, const typename Form::Fixed& f, int m,
                                     typename Form::Jet V, typename Form::Jet W,
                                     typename Form::Jet U,
                                     SectoralScales<typename Form::Jet> scales) {
  using Jet = typename Form::Jet;
  const int N = model.degree;
  const double* C = model.C.data() + m * model.C.rows();
  const double* S = model.S.data() + m * model.S.rows();
  const ColumnFactors* steps = model.factors->column(m);  // step n at [n - m - 1]

  if (m >= 2) scales.add_term(U, C[m], V, S[m], W);
  if (N < m + 1) return U;

  Jet Vc, Wc;
  first_column_step<Form, kFinite, true>(f, steps[0], V, W, Vc, Wc, U);
  scales.lower_if_large(Vc, Wc, V, W);
  if (m + 1 >= 2) scales.add_term(U, C[m + 1], Vc, S[m + 1], Wc);

  // The older pair becomes the pair of degree n.
  const auto step = [&](int n, Jet& Vo, Jet& Vn, Jet& Wo, Jet& Wn) {
    Form::template advance<true, false>(f, steps[n - m - 1], Vo, Vn, Wo, Wn, 0.0, 0.0, U);
    scales.lower_if_large(Vo, Wo, Vn, Wn);
    scales.add_term(U, C[n], Vo, S[n], Wo);
  };
  int n = m + 2;
  for (; n + 1 <= N; n += 2) {
    step(n, V, Vc, W, Wc);
    step(n + 1, Vc, V, Wc, W);
  }
  if (n <= N) step(n, V, Vc, W, Wc);
  return U;
}

// Column m, scaled or not (column 0 never is: see sum_scaled_column).
template <class Form, bool kFinite>
void sum_any_column(const Harmonics& model, const typename Form::Fixed& f, int m,
                    typename Form::Jet& V, typename Form::Jet& W, typename Form::Jet& Vc,
                    typename Form::Jet& Wc, typename Form::Jet& U,
                    const SectoralScales<typename Form::Jet>& scales) {
  if (scales.any())
    U = sum_scaled_column<Form, kFinite>(model, f, m, V, W, U, scales);
  else
    sum_unscaled_column<Form, kFinite>(model, f, m, V, W, Vc, Wc, U);
}

// The columns m .. M from the sectoral pair (V, W) of order m, just formed, with the
// scales of (9): where the sum goes once a sectoral pair is small in some position (until
// then no position has a scale). Out of line and by value, so that the unscaled columns'
// code, the common case, is compiled without the scaled one's.
template <class Form, bool kFinite>
__attribute__((noinline)) typename Form::Jet sum_terms_from(const Harmonics& model,
                                                            const typename Form::Fixed& f, int m,
                                                            typename Form::Jet V,
                                                            typename Form::Jet W,
                                                            typename Form::Jet U) {
  using Jet = typename Form::Jet;
  const RecursionFactors& factors = *model.factors;
  const int N = model.degree;
  const int M = model.order;
  SectoralScales<Jet> scales, next_scales;
  scales.raise_if_small(V, W);
  Jet Vnext, Wnext, Vc, Wc;
  for (; m <= M; ++m) {
    if (m < M) {
      Form::sectoral(f, factors.sectoral(m + 1), V, W, Vnext, Wnext);
      next_scales = scales;
      next_scales.raise_if_small(Vnext, Wnext);
    }
    if (N >= m) sum_any_column<Form, kFinite>(model, f, m, V, W, Vc, Wc, U, scales);
    if (m < M) {
      V = Vnext;
      W = Wnext;
      scales = next_scales;
    }
  }
  return U;
}

// Column m from its sectoral pair (V, W), after the sectoral pair of column m + 1 has been
// formed from it into (Vnext, Wnext): that depends only on the current pair, and so
// overlaps with the column's steps. True when the new pair is small in some position (9):
// the sum then goes on scaled, by sum_terms_from.
template <class Form, bool kFinite>
KESTRINE_INLINE bool sectoral_then_column(const Harmonics& model, const typename Form::Fixed& f,
                                          int m, typename Form::Jet& V, typename Form::Jet& W,
                                          typename Form::Jet& Vnext, typename Form::Jet& Wnext,
                                          typename Form::Jet& Vc, typename Form::Jet& Wc,
                                          typename Form::Jet& U) {
  bool small = false;
  if (m < model.order) {
    Form::sectoral(f, model.factors->sectoral(m + 1), V, W, Vnext, Wnext);
    small = SectoralScales<typename Form::Jet>::small(Vnext, Wnext);
  }
  if (model.degree >= m) sum_unscaled_column<Form, kFinite>(model, f, m, V, W, Vc, Wc, U);
  return small;
}

template <class Form, bool kFinite>
void sum_terms(const Harmonics& model, const typename Form::Fixed& f,
               const typename Form::Jet& inv_r, typename Form::Jet& U) {
  using Jet = typename Form::Jet;
  const int M = model.order;
  U = Form::zero();

  // The next column starts from (V1, W1). A jet of at most four registers is copied from
  // there into (V, W); a larger one would be copied through memory once per column, so
  // instead the two pairs take turns, the next column forming its successor into (V, W).
  // (Taking turns writes the column's code twice, which slows the order-1 lane form more
  // than its register copies do.) Once a new pair is small in some position, the rest of
  // the sum carries the pairs scaled.
  constexpr bool kCopyPair = sizeof(Jet) <= 4 * sizeof(Double4);
  // (V1, W1 are formed and read only before the last column; set here all the same, since
  // the compiler cannot tell and warns.)
  Jet V = inv_r, W = Form::zero(), V1 = Form::zero(), W1 = Form::zero(), Vc, Wc;
  for (int m = 0; m <= M; ++m) {
    if (sectoral_then_column<Form, kFinite>(model, f, m, V, W, V1, W1, Vc, Wc, U)) {
      U = sum_terms_from<Form, kFinite>(model, f, m + 1, V1, W1, U);
      return;
    }
    if (m == M) break;
    if constexpr (kCopyPair) {
      V = V1;
      W = W1;
    } else if (sectoral_then_column<Form, kFinite>(model, f, ++m, V1, W1, V, W, Vc, Wc, U)) {
      U = sum_terms_from<Form, kFinite>(model, f, m + 1, V, W, U);
      return;
    }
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

}  // namespace
}  // namespace kestrine::recursion
