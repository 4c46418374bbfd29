// Truncated multivariate Taylor arithmetic in the three position offsets (dx, dy, dz).
//
// A TaylorJet<K> holds the coefficients of a polynomial of total degree at most K (K = 1, 2
// or 3) in graded order: all monomials of degree d come before those of degree d + 1, and
// within one degree the exponent of dx falls first, then that of dy:
//
//   index  0: 1
//   index  1 ..  3: dx, dy, dz
//   index  4 ..  9: dx^2, dx dy, dx dz, dy^2, dy dz, dz^2
//   index 10 .. 19: dx^3, dx^2 dy, dx^2 dz, dx dy^2, dx dy dz, dx dz^2,
//                   dy^3, dy^2 dz, dy dz^2, dz^3
//
// so a lower-order jet is the prefix of a higher-order one. Coefficient (a, b, c) is the
// partial derivative d^(a+b+c) / dx^a dy^b dz^c divided by a! b! c!.
//
// A worked example: f(x, y, z) = x y^2 about (2, 3, 5), in jets of order 2. With
// X = seed(2, 0) = 2 + dx and Y = seed(3, 1) = 3 + dy,
//
//   mul(X, mul(Y, Y)) = 18 + 9 dx + 12 dy + 6 dx dy + 2 dy^2      (dx dy^2 is dropped)
//
// so f = 18 (index 0), df/dx = y^2 = 9 (index 1), df/dy = 2 x y = 12 (index 2),
// d2f/dx dy = 2 y = 6 (index 5, weight 1! 1! = 1) and d2f/dy2 = 2 x = 2! * 2 (index 7):
// every derivative is one coefficient times its factorial weight.
//
// Every operation is defined to the last rounding: the order of the floating-point steps,
// and which of them are fused multiply-adds, is part of the contract. The code must be
// compiled without floating-point contraction (-ffp-contract=off) and without fast-math.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include "kestrine/target.h"

namespace kestrine { KESTRINE_TARGET_BEGIN

// Number of monomials of total degree at most K in three variables.
constexpr int coefficient_count(int order) {
  return (order + 1) * (order + 2) * (order + 3) / 6;
}

// Highest order of jet, and the size of the product table that serves all orders.
inline constexpr int kMaxJetOrder = 3;
inline constexpr int kMaxJetSize = coefficient_count(kMaxJetOrder);

KESTRINE_TARGET_END namespace detail { KESTRINE_TARGET_BEGIN

struct Exponents {
  int a, b, c;
};

// The exponent triples of the graded numbering above.
inline constexpr Exponents kMonomials[kMaxJetSize] = {
    {0, 0, 0},                                                  // 1
    {1, 0, 0}, {0, 1, 0}, {0, 0, 1},                            // degree 1
    {2, 0, 0}, {1, 1, 0}, {1, 0, 1}, {0, 2, 0}, {0, 1, 1},      // degree 2
    {0, 0, 2},
    {3, 0, 0}, {2, 1, 0}, {2, 0, 1}, {1, 2, 0}, {1, 1, 1},      // degree 3
    {1, 0, 2}, {0, 3, 0}, {0, 2, 1}, {0, 1, 2}, {0, 0, 3},
};

KESTRINE_TARGET_END }  KESTRINE_TARGET_BEGIN  // namespace detail

// Index of the monomial dx^a dy^b dz^c, or -1 when it is not in the table (a negative
// exponent or a total degree above 3).
constexpr int monomial_index(int a, int b, int c) {
  for (int i = 0; i < kMaxJetSize; ++i) {
    const detail::Exponents& e = detail::kMonomials[i];
    if (e.a == a && e.b == b && e.c == c) return i;
  }
  return -1;
}

KESTRINE_TARGET_END namespace detail { KESTRINE_TARGET_BEGIN

constexpr std::array<std::array<std::int32_t, kMaxJetSize>, kMaxJetSize> make_product_table() {
  std::array<std::array<std::int32_t, kMaxJetSize>, kMaxJetSize> table{};
  for (int i = 0; i < kMaxJetSize; ++i) {
    for (int j = 0; j < kMaxJetSize; ++j) {
      const Exponents& p = kMonomials[i];
      const Exponents& q = kMonomials[j];
      table[i][j] = monomial_index(p.a + q.a, p.b + q.b, p.c + q.c);
    }
  }
  return table;
}

KESTRINE_TARGET_END }  KESTRINE_TARGET_BEGIN  // namespace detail

// ProductIndexTable[i][j]: index of monomial i times monomial j, or -1 when the product
// has total degree above 3. Stored row by row; the same table serves every order, a
// product of order K ignoring every entry not below coefficient_count(K).
inline constexpr std::array<std::array<std::int32_t, kMaxJetSize>, kMaxJetSize>
    ProductIndexTable = detail::make_product_table();

template <int K>
struct alignas(32) TaylorJet {
  static_assert(K >= 1 && K <= kMaxJetOrder, "jet order must be 1, 2 or 3");
  static constexpr int order = K;
  static constexpr int size = coefficient_count(K);

  double v[size];

  constexpr double& operator[](int i) { return v[i]; }
  constexpr const double& operator[](int i) const { return v[i]; }
};

// The jet of one coordinate about its value: coordinate = value + d(axis), axis 0, 1, 2 for
// x, y, z.
template <int K>
constexpr TaylorJet<K> seed(double value, int axis) {
  TaylorJet<K> r{};
  r[0] = value;
  r[1 + axis] = 1.0;
  return r;
}

template <int K>
constexpr TaylorJet<K> constant(double value) {
  TaylorJet<K> r{};
  r[0] = value;
  return r;
}

template <int K>
constexpr TaylorJet<K> add(const TaylorJet<K>& a, const TaylorJet<K>& b) {
  TaylorJet<K> r{};
  for (int i = 0; i < TaylorJet<K>::size; ++i) r[i] = a[i] + b[i];
  return r;
}

template <int K>
constexpr TaylorJet<K> sub(const TaylorJet<K>& a, const TaylorJet<K>& b) {
  TaylorJet<K> r{};
  for (int i = 0; i < TaylorJet<K>::size; ++i) r[i] = a[i] - b[i];
  return r;
}

// s * a, one rounded multiplication per coefficient.
template <int K>
constexpr TaylorJet<K> scale(double s, const TaylorJet<K>& a) {
  TaylorJet<K> r{};
  for (int i = 0; i < TaylorJet<K>::size; ++i) r[i] = s * a[i];
  return r;
}

KESTRINE_TARGET_END namespace detail { KESTRINE_TARGET_BEGIN

// One contribution a[i] * b[j] to result[k] of a truncated product.
struct ProductTerm {
  int i, j, k;
};

template <int K>
constexpr int product_term_count() {
  int count = 0;
  for (int i = 0; i < coefficient_count(K); ++i)
    for (int j = 0; j < coefficient_count(K); ++j)
      if (static_cast<std::uint32_t>(ProductIndexTable[i][j]) <
          static_cast<std::uint32_t>(coefficient_count(K)))
        ++count;
  return count;
}

// The contributions of an order-K product in the order they are accumulated: left operand
// index i outer, right operand index j inner. Entries are read as unsigned, so -1 and
// every index of a degree above K fall off.
template <int K>
constexpr std::array<ProductTerm, product_term_count<K>()> make_product_terms() {
  std::array<ProductTerm, product_term_count<K>()> terms{};
  int t = 0;
  for (int i = 0; i < coefficient_count(K); ++i)
    for (int j = 0; j < coefficient_count(K); ++j) {
      const auto k = static_cast<std::uint32_t>(ProductIndexTable[i][j]);
      if (k < static_cast<std::uint32_t>(coefficient_count(K)))
        terms[t++] = ProductTerm{i, j, static_cast<int>(k)};
    }
  return terms;
}

template <int K>
inline constexpr auto kProductTerms = make_product_terms<K>();

// One fused multiply-add of a product, its indices fixed at compile time.
template <int K, std::size_t T>
inline void accumulate_product_term(const TaylorJet<K>& a, const TaylorJet<K>& b,
                                    TaylorJet<K>& r) {
  constexpr ProductTerm term = kProductTerms<K>[T];
  r[term.k] = std::fma(a[term.i], b[term.j], r[term.k]);
}

// The whole product as one straight sequence of fused multiply-adds, unrolled at compile
// time from the term list: no table is walked at run time.
template <int K, std::size_t... T>
inline void accumulate_products(const TaylorJet<K>& a, const TaylorJet<K>& b, TaylorJet<K>& r,
                                std::index_sequence<T...>) {
  (accumulate_product_term<K, T>(a, b, r), ...);
}

// The math library's binary64 pow. The exponent passes through a volatile so that no
// compiler can fold the call or rewrite it (pow(x, -1) into 1 / x, pow(x, 0.5) into a
// square root): those give different last bits.
inline double library_pow(double base, double exponent) {
  volatile double opaque = exponent;
  return std::pow(base, static_cast<double>(opaque));
}

KESTRINE_TARGET_END }  KESTRINE_TARGET_BEGIN  // namespace detail

// Truncated product: every result coefficient starts at +0 and takes its contributions
// a[i] * b[j] in increasing i, then increasing j, each as one fused multiply-add. Products
// of total degree above K are dropped. The left operand comes first in that order, so
// mul(a, b) and mul(b, a) can differ in the last bit.
template <int K>
inline TaylorJet<K> mul(const TaylorJet<K>& a, const TaylorJet<K>& b) {
  TaylorJet<K> r{};
  detail::accumulate_products(a, b, r, std::make_index_sequence<detail::kProductTerms<K>.size()>{});
  return r;
}

// a raised to the real power p, for a jet with a non-zero constant coefficient, as the
// binomial series about that coefficient: a^p = a0^p (1 + u)^p with u = (a - a0) / a0,
// truncated after u^K (u has no constant term, so u^k starts at degree k and the
// truncation is exact). The factor a0^p is the math library's pow.
template <int K>
inline TaylorJet<K> power(const TaylorJet<K>& a, double p) {
  const double inv = 1.0 / a[0];
  TaylorJet<K> u{};
  for (int i = 1; i < TaylorJet<K>::size; ++i) u[i] = inv * a[i];
  TaylorJet<K> w = constant<K>(1.0);
  TaylorJet<K> acc = constant<K>(1.0);
  double c = 1.0;
  for (int k = 1; k <= K; ++k) {
    w = mul(w, u);                // u^k
    c = c * (((p - k) + 1) / k);  // the binomial coefficient p over k, as a running product
    for (int i = 0; i < TaylorJet<K>::size; ++i) acc[i] = c * w[i] + acc[i];
  }
  const double base_power = detail::library_pow(a[0], p);
  TaylorJet<K> r{};
  for (int i = 0; i < TaylorJet<K>::size; ++i) r[i] = base_power * acc[i];
  return r;
}

KESTRINE_TARGET_END }  // namespace kestrine
