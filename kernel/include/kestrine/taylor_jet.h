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
//
// The arithmetic is written once over its number type T: Jet<double, K> (TaylorJet<K>) is
// the jet of one position; the kernel instantiates it with its lane types as well, where
// every coefficient holds one position per lane and every lane takes exactly the steps of
// the double form. A number type provides +, -, * and / (one rounding each), fma(a, b, c)
// (found by argument-dependent lookup; one rounding), filled_like(x, v) (v in every lane)
// and library_pow(x, p) (the math library's pow, lane by lane).
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "kestrine/inline.h"
#include "kestrine/target.h"

namespace kestrine {
KESTRINE_TARGET_BEGIN

// Number of monomials of total degree at most K in three variables.
constexpr int coefficient_count(int order) { return (order + 1) * (order + 2) * (order + 3) / 6; }

// Highest order of jet, and the size of the product table that serves all orders.
inline constexpr int kMaxJetOrder = 3;
inline constexpr int kMaxJetSize = coefficient_count(kMaxJetOrder);

KESTRINE_TARGET_END
namespace detail {
KESTRINE_TARGET_BEGIN

struct Exponents {
  int a, b, c;
};

// The exponent triples of the graded numbering above.
inline constexpr Exponents kMonomials[kMaxJetSize] = {
    {0, 0, 0},                                                         // 1
    {1, 0, 0}, {0, 1, 0}, {0, 0, 1},                                   // degree 1
    {2, 0, 0}, {1, 1, 0}, {1, 0, 1}, {0, 2, 0}, {0, 1, 1},             // degree 2
    {0, 0, 2}, {3, 0, 0}, {2, 1, 0}, {2, 0, 1}, {1, 2, 0}, {1, 1, 1},  // degree 3
    {1, 0, 2}, {0, 3, 0}, {0, 2, 1}, {0, 1, 2}, {0, 0, 3},
};

KESTRINE_TARGET_END
}  // namespace detail
KESTRINE_TARGET_BEGIN  // namespace detail

// Index of the monomial dx^a dy^b dz^c, or -1 when it is not in the table (a negative
// exponent or a total degree above 3).
constexpr int monomial_index(int a, int b, int c) {
  for (int i = 0; i < kMaxJetSize; ++i) {
    const detail::Exponents& e = detail::kMonomials[i];
    if (e.a == a && e.b == b && e.c == c) return i;
  }
  return -1;
}

KESTRINE_TARGET_END
namespace detail {
KESTRINE_TARGET_BEGIN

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

KESTRINE_TARGET_END
}  // namespace detail
KESTRINE_TARGET_BEGIN  // namespace detail

// ProductIndexTable[i][j]: index of monomial i times monomial j, or -1 when the product
// has total degree above 3. Stored row by row; the same table serves every order, a
// product of order K ignoring every entry not below coefficient_count(K).
inline constexpr std::array<std::array<std::int32_t, kMaxJetSize>, kMaxJetSize> ProductIndexTable =
    detail::make_product_table();

template <class T, int K>
struct alignas(alignof(T) > 32 ? alignof(T) : 32) Jet {
  static_assert(K >= 1 && K <= kMaxJetOrder, "jet order must be 1, 2 or 3");
  using Number = T;
  static constexpr int order = K;
  static constexpr int size = coefficient_count(K);

  T v[size];

  KESTRINE_INLINE constexpr T& operator[](int i) { return v[i]; }
  KESTRINE_INLINE constexpr const T& operator[](int i) const { return v[i]; }
  // Coefficient i, its index fixed at compile time (the products read their operands so).
  template <int i>
  KESTRINE_INLINE constexpr const T& at() const {
    return v[i];
  }
};

template <int K>
using TaylorJet = Jet<double, K>;

// The number operations of a binary64 number (a lane type provides its own beside it).
constexpr double filled_like(double, double v) { return v; }

KESTRINE_TARGET_END
namespace detail {
KESTRINE_TARGET_BEGIN

// The math library's binary64 pow. The exponent passes through a volatile so that no
// compiler can fold the call or rewrite it (pow(x, -1) into 1 / x, pow(x, 0.5) into a
// square root): those give different last bits.
inline double library_pow(double base, double exponent) {
  volatile double opaque = exponent;
  return std::pow(base, static_cast<double>(opaque));
}

// T as a parameter that takes no part in deduction, so that constant<K>(0) is a double jet.
template <class T>
struct NotDeduced {
  using type = T;
};

KESTRINE_TARGET_END
}  // namespace detail
KESTRINE_TARGET_BEGIN  // namespace detail

using detail::library_pow;

// The jet of a constant: value, then +0 for every other coefficient (value-initialised
// numbers are +0 in every lane).
template <int K, class T = double>
constexpr Jet<T, K> constant(typename detail::NotDeduced<T>::type value) {
  return Jet<T, K>{{value}};
}

// The jet of one coordinate about its value: coordinate = value + d(axis), axis 0, 1, 2 for
// x, y, z.
template <int K, class T = double>
constexpr Jet<T, K> seed(typename detail::NotDeduced<T>::type value, int axis) {
  Jet<T, K> r = constant<K, T>(value);
  r[1 + axis] = filled_like(value, 1.0);
  return r;
}

template <class T, int K>
constexpr Jet<T, K> add(const Jet<T, K>& a, const Jet<T, K>& b) {
  Jet<T, K> r{};
  for (int i = 0; i < Jet<T, K>::size; ++i) r[i] = a[i] + b[i];
  return r;
}

template <class T, int K>
constexpr Jet<T, K> sub(const Jet<T, K>& a, const Jet<T, K>& b) {
  Jet<T, K> r{};
  for (int i = 0; i < Jet<T, K>::size; ++i) r[i] = a[i] - b[i];
  return r;
}

// s * a, one rounded multiplication per coefficient.
template <class T, int K>
constexpr Jet<T, K> scale(typename detail::NotDeduced<T>::type s, const Jet<T, K>& a) {
  Jet<T, K> r{};
  for (int i = 0; i < Jet<T, K>::size; ++i) r[i] = s * a[i];
  return r;
}

// ---------------------------------------------------------------------------------------
// The truncated product. Coefficient k of mul(a, b) is the chain, from +0, of fused
// multiply-adds a[i] b[j] over the pairs (i, j) of the table with product k, in increasing
// i, then increasing j. Products of total degree above K are dropped. The left operand
// comes first in that order, so mul(a, b) and mul(b, a) can differ in the last bit.
// ---------------------------------------------------------------------------------------

KESTRINE_TARGET_END
namespace detail {
KESTRINE_TARGET_BEGIN

// One contribution a[i] * b[j] to result[k] of a truncated product.
struct ProductTerm {
  int i, j, k;
};

// Whether monomial i times monomial j stays within order K. Entries are read as unsigned,
// so -1 and every index of a degree above K fall off.
constexpr bool within_order(int order, int i, int j) {
  return static_cast<std::uint32_t>(ProductIndexTable[i][j]) <
         static_cast<std::uint32_t>(coefficient_count(order));
}

template <int K, int k>
constexpr int result_term_count() {
  int count = 0;
  for (int i = 0; i < coefficient_count(K); ++i)
    for (int j = 0; j < coefficient_count(K); ++j)
      count += within_order(K, i, j) && ProductIndexTable[i][j] == k;
  return count;
}

// The contributions to coefficient k of an order-K product, in the order they are
// accumulated: left index i outer, right index j inner.
template <int K, int k>
constexpr std::array<ProductTerm, result_term_count<K, k>()> make_result_terms() {
  std::array<ProductTerm, result_term_count<K, k>()> terms{};
  int t = 0;
  for (int i = 0; i < coefficient_count(K); ++i)
    for (int j = 0; j < coefficient_count(K); ++j)
      if (within_order(K, i, j) && ProductIndexTable[i][j] == k) terms[t++] = ProductTerm{i, j, k};
  return terms;
}

template <int K, int k>
inline constexpr auto kResultTerms = make_result_terms<K, k>();

template <class T, int K, int k, class A, class B, std::size_t... t>
KESTRINE_INLINE T product_coefficient(const A& a, const B& b, std::index_sequence<t...>) {
  using std::fma;
  T r = filled_like(T{}, 0.0);
  ((r = fma(a.template at<kResultTerms<K, k>[t].i>(), b.template at<kResultTerms<K, k>[t].j>(), r)),
   ...);
  return r;
}

// Coefficient k of mul(a, b), as one straight chain of fused multiply-adds unrolled at
// compile time: no table is walked at run time. The operands are jets or views of jets that
// give coefficient i as at<i>() (the kernel's views hold the low coefficients in registers).
template <int k, class A, class B>
KESTRINE_INLINE auto product_coefficient(const A& a, const B& b) {
  using Number = std::decay_t<decltype(a.template at<0>())>;
  constexpr int K = A::order;
  return product_coefficient<Number, K, k>(a, b,
                                           std::make_index_sequence<kResultTerms<K, k>.size()>{});
}

template <class T, int K, std::size_t... k>
KESTRINE_INLINE Jet<T, K> mul(const Jet<T, K>& a, const Jet<T, K>& b, std::index_sequence<k...>) {
  Jet<T, K> r;
  ((r[int(k)] = product_coefficient<int(k)>(a, b)), ...);
  return r;
}

KESTRINE_TARGET_END
}  // namespace detail
KESTRINE_TARGET_BEGIN  // namespace detail

template <class T, int K>
KESTRINE_INLINE Jet<T, K> mul(const Jet<T, K>& a, const Jet<T, K>& b) {
  return detail::mul(a, b, std::make_index_sequence<Jet<T, K>::size>{});
}

// a raised to the real power p, for a jet with a non-zero constant coefficient, as the
// binomial series about that coefficient: a^p = a0^p (1 + u)^p with u = (a - a0) / a0,
// truncated after u^K (u has no constant term, so u^k starts at degree k and the
// truncation is exact). The factor a0^p is the math library's pow.
template <class T, int K>
inline Jet<T, K> power(const Jet<T, K>& a, double p) {
  constexpr int N = Jet<T, K>::size;
  const T one = filled_like(a[0], 1.0);
  const T inv = one / a[0];
  Jet<T, K> u = constant<K, T>(filled_like(a[0], 0.0));
  for (int i = 1; i < N; ++i) u[i] = inv * a[i];
  Jet<T, K> w = constant<K, T>(one);
  Jet<T, K> acc = constant<K, T>(one);
  double c = 1.0;
  for (int k = 1; k <= K; ++k) {
    w = mul(w, u);                // u^k
    c = c * (((p - k) + 1) / k);  // the binomial coefficient p over k, as a running product
    const T cv = filled_like(a[0], c);
    for (int i = 0; i < N; ++i) acc[i] = cv * w[i] + acc[i];
  }
  const T base_power = library_pow(a[0], p);
  Jet<T, K> r;
  for (int i = 0; i < N; ++i) r[i] = base_power * acc[i];
  return r;
}

KESTRINE_TARGET_END
}  // namespace kestrine
