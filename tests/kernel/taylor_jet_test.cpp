#include "kestrine/taylor_jet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "jets/packed_jet.h"
#include "kestrine/testing/bit_compare.h"
#include "reference_potential.h"

namespace kestrine {
namespace {

using testing::reference_pow;
using testing::same_bits;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMaxFinite = std::numeric_limits<double>::max();
constexpr double kMinSubnormal = std::numeric_limits<double>::denorm_min();

// ---------------------------------------------------------------------------------------
// The table and the numbering
// ---------------------------------------------------------------------------------------

TEST(ProductIndexTable, RowsAreTheStatedOnes) {
  using Row = std::vector<std::int32_t>;
  auto padded = [](Row head) {
    head.resize(20, -1);
    return head;
  };
  const std::vector<Row> expected = {
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19},
      padded({1, 4, 5, 6, 10, 11, 12, 13, 14, 15}),
      padded({2, 5, 7, 8, 11, 13, 14, 16, 17, 18}),
      padded({3, 6, 8, 9, 12, 14, 15, 17, 18, 19}),
      padded({4, 10, 11, 12}),
      padded({5, 11, 13, 14}),
      padded({6, 12, 14, 15}),
      padded({7, 13, 16, 17}),
      padded({8, 14, 17, 18}),
      padded({9, 15, 18, 19}),
      padded({10}), padded({11}), padded({12}), padded({13}), padded({14}),
      padded({15}), padded({16}), padded({17}), padded({18}), padded({19}),
  };
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 20; ++j) {
      EXPECT_EQ(ProductIndexTable[i][j], expected[i][j]) << "entry (" << i << ", " << j << ")";
      EXPECT_EQ(ProductIndexTable[i][j], ProductIndexTable[j][i]);
    }
}

TEST(ProductIndexTable, IsLaidOutRowByRowAsInt32) {
  static_assert(sizeof(ProductIndexTable) == 20 * 20 * sizeof(std::int32_t));
  const auto* flat = reinterpret_cast<const std::int32_t*>(&ProductIndexTable);
  EXPECT_EQ(flat[1 * 20 + 4], 10);  // dx * dx^2 = dx^3
  EXPECT_EQ(flat[8 * 20 + 3], 18);  // dy dz * dz
  EXPECT_EQ(flat[4 * 20 + 4], -1);
}

TEST(MonomialIndex, NumbersTheMonomialsInGradedOrder) {
  const int exponents[20][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, 0, 0},
                                {1, 1, 0}, {1, 0, 1}, {0, 2, 0}, {0, 1, 1}, {0, 0, 2},
                                {3, 0, 0}, {2, 1, 0}, {2, 0, 1}, {1, 2, 0}, {1, 1, 1},
                                {1, 0, 2}, {0, 3, 0}, {0, 2, 1}, {0, 1, 2}, {0, 0, 3}};
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(monomial_index(exponents[i][0], exponents[i][1], exponents[i][2]), i);
  static_assert(monomial_index(1, 1, 1) == 14);
}

TEST(MonomialIndex, IsMinusOneOffTheTable) {
  const int outside[][3] = {{4, 0, 0}, {0, 4, 0}, {0, 0, 4}, {-1, 0, 0}, {0, -1, 1},
                            {1, 1, -1}, {2, 2, 0}, {1, 1, 2}, {3, 1, 0}, {0, 0, 7}};
  for (const auto& e : outside) EXPECT_EQ(monomial_index(e[0], e[1], e[2]), -1);
}

TEST(TaylorJet, HasTheStatedSizesAndAlignment) {
  static_assert(TaylorJet<1>::size == 4 && TaylorJet<2>::size == 10 && TaylorJet<3>::size == 20);
  static_assert(alignof(TaylorJet<1>) == 32 && alignof(TaylorJet<2>) == 32 &&
                alignof(TaylorJet<3>) == 32);
  static_assert(sizeof(TaylorJet<3>) == 20 * sizeof(double));
  constexpr TaylorJet<2> z = seed<2>(-3.5, 2);
  static_assert(z[0] == -3.5 && z[3] == 1.0 && z[1] == 0.0 && z[9] == 0.0);
  constexpr TaylorJet<3> c = constant<3>(2.0);
  static_assert(c[0] == 2.0 && c[19] == 0.0);
}

// ---------------------------------------------------------------------------------------
// Inputs for the bit-exact comparisons: ordinary numbers mixed with zeros of both signs,
// subnormals, values whose products overflow or underflow (to -0 as well), infinities
// and NaNs.
// ---------------------------------------------------------------------------------------

double special_or_random(std::mt19937_64& rng, bool allow_nonfinite) {
  static const double specials[] = {0.0,   -0.0,       1.0,          -1.0,     kMinSubnormal,
                                    -kMinSubnormal, 1e-300, -1e-300, 1e300, -1e300,
                                    kMaxFinite, -kMaxFinite, 3.0, -0.5, 1e-170};
  static const double nonfinite[] = {kInf, -kInf, kNaN};
  std::uniform_int_distribution<int> pick(0, 9);
  const int p = pick(rng);
  if (p < 5) return std::uniform_real_distribution<double>(-4.0, 4.0)(rng);
  if (p < 9 || !allow_nonfinite) {
    return specials[std::uniform_int_distribution<int>(0, std::size(specials) - 1)(rng)];
  }
  return nonfinite[std::uniform_int_distribution<int>(0, 2)(rng)];
}

template <int K>
TaylorJet<K> random_jet(std::mt19937_64& rng, bool allow_nonfinite = true) {
  TaylorJet<K> a;
  for (int i = 0; i < TaylorJet<K>::size; ++i) a[i] = special_or_random(rng, allow_nonfinite);
  return a;
}

// The product by its definition: walk the table, fma into the entry when it is below N.
template <int K>
TaylorJet<K> table_walk_product(const TaylorJet<K>& a, const TaylorJet<K>& b) {
  constexpr int N = TaylorJet<K>::size;
  TaylorJet<K> r;
  for (int k = 0; k < N; ++k) r[k] = +0.0;
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) {
      const auto k = static_cast<std::uint32_t>(ProductIndexTable[i][j]);
      if (k < static_cast<std::uint32_t>(N)) r[k] = std::fma(a[i], b[j], r[k]);
    }
  return r;
}

// One result coefficient as a hand-written chain of fused multiply-adds from +0.
template <int K>
double fma_chain(const TaylorJet<K>& a, const TaylorJet<K>& b,
                 std::initializer_list<std::pair<int, int>> terms) {
  double r = +0.0;
  for (auto [i, j] : terms) r = std::fma(a[i], b[j], r);
  return r;
}

template <int K>
TaylorJet<K> hand_written_product(const TaylorJet<K>& a, const TaylorJet<K>& b) {
  TaylorJet<K> r;
  auto f = [&](std::initializer_list<std::pair<int, int>> t) { return fma_chain<K>(a, b, t); };
  r[0] = f({{0, 0}});
  r[1] = f({{0, 1}, {1, 0}});
  r[2] = f({{0, 2}, {2, 0}});
  r[3] = f({{0, 3}, {3, 0}});
  if constexpr (K >= 2) {
    r[4] = f({{0, 4}, {1, 1}, {4, 0}});
    r[5] = f({{0, 5}, {1, 2}, {2, 1}, {5, 0}});
    r[6] = f({{0, 6}, {1, 3}, {3, 1}, {6, 0}});
    r[7] = f({{0, 7}, {2, 2}, {7, 0}});
    r[8] = f({{0, 8}, {2, 3}, {3, 2}, {8, 0}});
    r[9] = f({{0, 9}, {3, 3}, {9, 0}});
  }
  if constexpr (K == 3) {
    r[10] = f({{0, 10}, {1, 4}, {4, 1}, {10, 0}});
    r[11] = f({{0, 11}, {1, 5}, {2, 4}, {4, 2}, {5, 1}, {11, 0}});
    r[12] = f({{0, 12}, {1, 6}, {3, 4}, {4, 3}, {6, 1}, {12, 0}});
    r[13] = f({{0, 13}, {1, 7}, {2, 5}, {5, 2}, {7, 1}, {13, 0}});
    r[14] = f({{0, 14}, {1, 8}, {2, 6}, {3, 5}, {5, 3}, {6, 2}, {8, 1}, {14, 0}});
    r[15] = f({{0, 15}, {1, 9}, {3, 6}, {6, 3}, {9, 1}, {15, 0}});
    r[16] = f({{0, 16}, {2, 7}, {7, 2}, {16, 0}});
    r[17] = f({{0, 17}, {2, 8}, {3, 7}, {7, 3}, {8, 2}, {17, 0}});
    r[18] = f({{0, 18}, {2, 9}, {3, 8}, {8, 3}, {9, 2}, {18, 0}});
    r[19] = f({{0, 19}, {3, 9}, {9, 3}, {19, 0}});
  }
  return r;
}

template <typename T>
class JetOrder : public ::testing::Test {};
template <int K>
struct Order {
  static constexpr int value = K;
};
using Orders = ::testing::Types<Order<1>, Order<2>, Order<3>>;
TYPED_TEST_SUITE(JetOrder, Orders);

TYPED_TEST(JetOrder, ProductEqualsHandWrittenFmaSequenceAndTableWalk) {
  constexpr int K = TypeParam::value;
  std::mt19937_64 rng(11 + K);
  for (int trial = 0; trial < 20000; ++trial) {
    const TaylorJet<K> a = random_jet<K>(rng), b = random_jet<K>(rng);
    const TaylorJet<K> r = mul(a, b);
    ASSERT_TRUE(same_bits(r, hand_written_product(a, b))) << "trial " << trial;
    ASSERT_TRUE(same_bits(r, table_walk_product(a, b))) << "trial " << trial;
  }
}

TYPED_TEST(JetOrder, FixedLeftProductEqualsProduct) {
  constexpr int K = TypeParam::value;
  std::mt19937_64 rng(23 + K);
  for (int trial = 0; trial < 20000; ++trial) {
    const TaylorJet<K> a = random_jet<K>(rng), b = random_jet<K>(rng);
    const TaylorJet<K> r =
        detail::from_packets(mul_fixed_left(detail::fixed_left(a), detail::to_packets(b)));
    ASSERT_TRUE(same_bits(r, mul(a, b))) << "trial " << trial;
  }
}

TYPED_TEST(JetOrder, CoefficientWiseOperations) {
  constexpr int K = TypeParam::value;
  std::mt19937_64 rng(7 + K);
  for (int trial = 0; trial < 2000; ++trial) {
    const TaylorJet<K> a = random_jet<K>(rng), b = random_jet<K>(rng);
    const double s = special_or_random(rng, true);
    const TaylorJet<K> sum = add(a, b), difference = sub(a, b), scaled = scale(s, a);
    for (int i = 0; i < TaylorJet<K>::size; ++i) {
      ASSERT_TRUE(same_bits(sum[i], a[i] + b[i]));
      ASSERT_TRUE(same_bits(difference[i], a[i] - b[i]));
      ASSERT_TRUE(same_bits(scaled[i], s * a[i]));
    }
  }
}

TYPED_TEST(JetOrder, MultiplyingByOneKeepsFiniteValues) {
  constexpr int K = TypeParam::value;
  std::mt19937_64 rng(3);
  const TaylorJet<K> a = random_jet<K>(rng, false);
  const TaylorJet<K> r = mul(constant<K>(1.0), a);
  for (int i = 0; i < TaylorJet<K>::size; ++i) EXPECT_EQ(r[i], a[i]);
  // A -0 coefficient comes back as +0: the accumulation starts at +0.
  TaylorJet<K> negative_zero = constant<K>(2.0);
  negative_zero[1] = -0.0;
  EXPECT_FALSE(std::signbit(mul(constant<K>(1.0), negative_zero)[1]));
}

// ---------------------------------------------------------------------------------------
// Products with known results
// ---------------------------------------------------------------------------------------

TEST(Product, SquareOfASeedAtOrderOne) {
  for (double x0 : {1.5, -2.25, 0.0, -0.0, 1e-200}) {
    const TaylorJet<1> X = seed<1>(x0, 0);
    const TaylorJet<1> r = mul(X, X);
    EXPECT_TRUE(same_bits(r, TaylorJet<1>{{x0 * x0, 2 * x0 + 0.0, +0.0, +0.0}}))
        << "x0 = " << x0;
  }
}

TEST(Product, DegreeFourAndDegreeThreeTermsAreDroppedAtOrderTwo) {
  TaylorJet<2> dx2 = constant<2>(0.0), dydz = constant<2>(0.0), dx = constant<2>(0.0);
  dx2[4] = 1.5;
  dydz[8] = -2.0;
  dx[1] = 3.0;
  const TaylorJet<2> quartic = mul(dx2, dydz), cubic = mul(dx, dx2);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(quartic[i], 0.0) << i;
    EXPECT_EQ(cubic[i], 0.0) << i;
  }
  // At order three dx times dx^2 is kept, as dx^3.
  TaylorJet<3> dx3 = constant<3>(0.0), dxx3 = constant<3>(0.0);
  dx3[1] = 3.0;
  dxx3[4] = 1.5;
  EXPECT_EQ(mul(dx3, dxx3)[10], 4.5);
}

// ---------------------------------------------------------------------------------------
// Powers
// ---------------------------------------------------------------------------------------

// The binomial series, step by step as defined, over the table-walk product.
template <int K>
TaylorJet<K> reference_power(const TaylorJet<K>& a, double p) {
  constexpr int N = TaylorJet<K>::size;
  const double inv = 1 / a[0];
  TaylorJet<K> u;
  u[0] = 0.0;
  for (int i = 1; i < N; ++i) u[i] = inv * a[i];
  TaylorJet<K> w = constant<K>(1.0), acc = constant<K>(1.0);
  double c = 1.0;
  for (int k = 1; k <= K; ++k) {
    w = table_walk_product(w, u);
    c = c * (((p - k) + 1) / k);
    for (int i = 0; i < N; ++i) acc[i] = c * w[i] + acc[i];
  }
  const double base = reference_pow(a[0], p);
  TaylorJet<K> r;
  for (int i = 0; i < N; ++i) r[i] = base * acc[i];
  return r;
}

TYPED_TEST(JetOrder, PowerFollowsTheBinomialSeriesBitForBit) {
  constexpr int K = TypeParam::value;
  std::mt19937_64 rng(31 + K);
  for (int trial = 0; trial < 5000; ++trial) {
    TaylorJet<K> a = random_jet<K>(rng);
    a[0] = std::uniform_real_distribution<double>(0.01, 50.0)(rng);
    for (double p : {-1.0, 0.5, -0.5, 2.5, 3.0}) {
      ASSERT_TRUE(same_bits(power(a, p), reference_power(a, p))) << "trial " << trial;
    }
  }
}

TYPED_TEST(JetOrder, PowerOfAConstant) {
  constexpr int K = TypeParam::value;
  for (double v : {2.0, 0.37, 1e-150, 7.5e200})
    for (double p : {-1.0, 0.5, 1.5}) {
      const TaylorJet<K> r = power(constant<K>(v), p);
      EXPECT_EQ(r[0], reference_pow(v, p));
      for (int i = 1; i < TaylorJet<K>::size; ++i) EXPECT_EQ(r[i], 0.0);
    }
}

TYPED_TEST(JetOrder, PowerWithZeroConstantTermIsNotFinite) {
  constexpr int K = TypeParam::value;
  TaylorJet<K> a = seed<K>(0.0, 1);
  const TaylorJet<K> r = power(a, -1.0);
  bool any_nonfinite = false;
  for (int i = 0; i < TaylorJet<K>::size; ++i) any_nonfinite |= !std::isfinite(r[i]);
  EXPECT_TRUE(any_nonfinite);
}

TEST(Power, OfASeedGivesTheDerivativesOfXToThePowerP) {
  for (double x0 : {0.8, 2.5})
    for (double p : {-1.0, 0.5, -2.5}) {
      const TaylorJet<3> r = power(seed<3>(x0, 0), p);
      const double expected[4] = {std::pow(x0, p), p * std::pow(x0, p - 1),
                                  p * (p - 1) / 2 * std::pow(x0, p - 2),
                                  p * (p - 1) * (p - 2) / 6 * std::pow(x0, p - 3)};
      const int index[4] = {0, 1, 4, 10};
      for (int d = 0; d < 4; ++d)
        EXPECT_NEAR(r[index[d]], expected[d], 1e-15 * std::abs(expected[d]) * 8);
      for (int i = 0; i < 20; ++i)
        if (i != 0 && i != 1 && i != 4 && i != 10) {
          EXPECT_EQ(r[i], 0.0) << i;
        }
    }
}

// pow(v, -1) and pow(v, 0.5) are not always 1 / v and sqrt(v) in the last bit; where they
// differ, power must show the library's pow, so no compiler rewrote the call.
double first_where(bool (*differs)(double)) {
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> v(0.5, 8.0);
  for (int i = 0; i < 1000000; ++i) {
    const double x = v(rng);
    if (differs(x)) return x;
  }
  return 0.0;
}

TEST(Power, UsesTheLibraryPow) {
  const double v = first_where([](double x) { return reference_pow(x, -1.0) != 1 / x; });
  const double w = first_where([](double x) { return reference_pow(x, 0.5) != std::sqrt(x); });
  if (v == 0.0 || w == 0.0) GTEST_SKIP() << "this math library's pow is exact for 1/x and sqrt";
  EXPECT_EQ(power(constant<2>(v), -1.0)[0], reference_pow(v, -1.0));
  EXPECT_NE(power(constant<2>(v), -1.0)[0], 1 / v);
  EXPECT_EQ(power(constant<3>(w), 0.5)[0], reference_pow(w, 0.5));
  EXPECT_NE(power(constant<3>(w), 0.5)[0], std::sqrt(w));
}

}  // namespace
}  // namespace kestrine
