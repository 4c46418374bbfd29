// The recursion's Form for one position, and its driver that runs two columns side by side
// (kernel-internal).
#pragma once

#include "jets/packed_jet.h"
#include "recursion/recursion.h"

// Included by potential.cpp alone: internal linkage lets the compiler inline the whole
// recursion into the jet evaluations there.
namespace kestrine::recursion {
namespace {

// PacketForm: one position, its jet's coefficients side by side in the lanes of a few
// registers (jets/packed_jet.h); the products are by the fixed left operands x_over_r2,
// y_over_r2, z_over_r2, inv_r2.

template <int K>
struct PacketForm {
  using Jet = detail::PacketJet<K>;
  struct Fixed {
    detail::FixedLeft<K> x_over_r2, y_over_r2, z_over_r2, inv_r2;
  };

  static Fixed fixed(const RadialJets<double, K>& r) {
    return Fixed{detail::fixed_left(r.x_over_r2), detail::fixed_left(r.y_over_r2),
                 detail::fixed_left(r.z_over_r2), detail::fixed_left(r.inv_r2)};
  }
  static Jet zero() { return detail::zero_packets<K>(); }

  KESTRINE_INLINE static void sectoral(const Fixed& f, double c, const Jet& V, const Jet& W,
                                       Jet& Vn, Jet& Wn) {
    Vn = c * (mul_fixed_left(f.x_over_r2, V) - mul_fixed_left(f.y_over_r2, W));
    Wn = c * (mul_fixed_left(f.x_over_r2, W) + mul_fixed_left(f.y_over_r2, V));
  }

  // The step n = m + 1 with b = 0 dropped (finite fixed jets): cur = a (z_over_r2 prev).
  template <bool kWithW>
  KESTRINE_INLINE static void first_step(const Fixed& f, double a, const Jet& V, const Jet& W,
                                         Jet& Vc, Jet& Wc) {
    Vc = a * mul_fixed_left(f.z_over_r2, V);
    Wc = kWithW ? a * mul_fixed_left(f.z_over_r2, W) : zero();
  }

  // prev becomes the next pair; with kAccumulate its term is added into U. Without kWithW
  // the W jets are +0 and stay so.
  template <bool kWithW, bool kAccumulate>
  KESTRINE_INLINE static void advance(const Fixed& f, ColumnFactors ab, Jet& Vp, const Jet& Vc,
                                      Jet& Wp, const Jet& Wc, double C, double S, Jet& U) {
    Vp = detail::scaled_difference(ab.a, mul_fixed_left(f.z_over_r2, Vc), ab.b,
                                   mul_fixed_left(f.inv_r2, Vp));
    if constexpr (K > 1) KESTRINE_SCHEDULE_HERE();
    if constexpr (kWithW)
      Wp = detail::scaled_difference(ab.a, mul_fixed_left(f.z_over_r2, Wc), ab.b,
                                     mul_fixed_left(f.inv_r2, Wp));
    if constexpr (K > 1) KESTRINE_SCHEDULE_HERE();
    if constexpr (kAccumulate) detail::accumulate_term(U, C, Vp, S, Wp);
  }

  KESTRINE_INLINE static void add_term(Jet& U, double C, const Jet& V, double S, const Jet& W) {
    detail::accumulate_term(U, C, V, S, W);
  }
};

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
      : Vp(V),
        Wp(W),
        n(m + 1),
        first(m + 1),
        steps(model.factors->column(m)),
        C(model.C.data() + m * model.C.rows()),
        S(model.S.data() + m * model.S.rows()) {
    Form::template first_step<kWithW>(f, steps[0].a, V, W, Vc, Wc);
  }

  KESTRINE_INLINE void step(const typename Form::Fixed& f) {
    ++n;
    const ColumnFactors& ab = steps[n - first];
    const Jet Vn = detail::scaled_difference(ab.a, mul_fixed_left(f.z_over_r2, Vc), ab.b,
                                             mul_fixed_left(f.inv_r2, Vp));
    Vp = Vc;
    Vc = Vn;
    if constexpr (kWithW) {
      const Jet Wn = detail::scaled_difference(ab.a, mul_fixed_left(f.z_over_r2, Wc), ab.b,
                                               mul_fixed_left(f.inv_r2, Wp));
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
  int first;                   // m + 1, the degree of the column's first step
  const ColumnFactors* steps;  // the column's factors: step n at [n - first]
  const double* C;             // column m of the coefficients, at [n]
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
  Jet U = sum;                 // a local of its own, so that no store into the buffer can touch it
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
    for (int t = 0; t < kept; ++t)
      detail::accumulate_term(U, C1[first + t], keptV[t], S1[first + t], keptW[t]);
    while (b.n < N) {
      b.step(f);
      b.add_term_to(U);
    }
  } else {
    while (a.n < N) {
      a.step(f);
      a.add_term_to(U);
    }
    for (int t = 0; t < kept; ++t)
      detail::accumulate_term(U, C1[first + t], keptV[t], S1[first + t], keptW[t]);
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
  // Once a sectoral pair is small, the rest of the sum carries the pairs scaled
  // (sectoral_scaling.h), a column at a time.
  for (; m + 1 <= M; m += 2) {
    // (V2, W2) are formed and read only when m + 2 <= M; set here all the same, since the
    // compiler cannot tell and warns.
    Jet V1, W1, V2 = Form::zero(), W2 = Form::zero();
    Form::sectoral(f, factors.sectoral(m + 1), V, W, V1, W1);
    if (SectoralScales<Jet>::small(V1, W1)) {
      U = sum_terms_from<Form, true>(model, f, m, V, W, U);
      return;
    }
    bool small = false;
    if (m + 2 <= M) {
      Form::sectoral(f, factors.sectoral(m + 2), V1, W1, V2, W2);
      small = SectoralScales<Jet>::small(V2, W2);
    }
    if (m == 0)
      sum_column_pair<K, false>(model, f, m, V, W, V1, W1, U);
    else
      sum_column_pair<K, true>(model, f, m, V, W, V1, W1, U);
    if (m + 2 <= M) {
      if (small) {
        U = sum_terms_from<Form, true>(model, f, m + 2, V2, W2, U);
        return;
      }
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

}  // namespace
}  // namespace kestrine::recursion
