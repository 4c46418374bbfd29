// The eight-position form (AVX-512F): every lane bit for bit the single-input jet of its
// position, for ordinary positions and for those whose jets hold signed zeros, infinities
// and NaNs, beside each other in any lane.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "kestrine/potential.h"
#include "kestrine/testing/bit_compare.h"
#include "kestrine/testing/fields.h"

namespace kestrine {
namespace {

using testing::same_bits;

struct alignas(64) EightPositions {
  double v[3][8];
};

enum class Kind { Regular, OnAxis, SignedZeros, Overflowing, SubnormalRadius, Far };

// Overflowing: 1 / r^2 is finite but the powers of 1 / r overflow; SubnormalRadius: 1 / r^2
// itself overflows (the whole group then takes the steps finite jets skip); Far: the terms
// underflow towards signed zeros.
std::array<double, 3> position(Kind kind, testing::Numbers& numbers) {
  const Eigen::Vector3d p = testing::make_position(numbers);
  const double sign = numbers.uniform(-1.0, 1.0) < 0 ? -1.0 : 1.0;
  switch (kind) {
    case Kind::Regular: return {p[0], p[1], p[2]};
    case Kind::OnAxis: return {sign * 0.0, -sign * 0.0, p.norm() * sign};
    case Kind::SignedZeros: return {-0.0, sign * p.norm(), -0.0};
    case Kind::Overflowing: return {1e-100 * p[0], 1e-100 * p[1], 1e-100 * p[2]};
    case Kind::SubnormalRadius: return {1e-160 * sign, 0.0, 3e-161};
    case Kind::Far: return {1e100 * p[0], 1e100 * p[1], 1e100 * p[2]};
  }
  return {};
}

Kind random_kind(testing::Numbers& numbers) {
  const double u = numbers.uniform(0.0, 1.0);
  if (u > 0.95) return Kind::Far;
  if (u > 0.9) return Kind::SubnormalRadius;
  if (u > 0.85) return Kind::Overflowing;
  if (u > 0.8) return Kind::SignedZeros;
  if (u > 0.75) return Kind::OnAxis;
  return Kind::Regular;
}

std::vector<Harmonics> fields() {
  const int shapes[][2] = {{2, 0}, {2, 1}, {2, 2}, {3, 0}, {3, 3}, {4, 2},
                           {9, 4}, {13, 13}, {21, 8}, {34, 34}, {70, 70}};
  std::vector<Harmonics> all;
  std::uint64_t seed = 300;
  for (const auto& shape : shapes) all.push_back(testing::random_field(shape[0], shape[1], seed++));
  all.push_back(testing::signed_zero_field());
  return all;
}

template <int K>
void expect_lanes_equal_single_input(const Harmonics& h, const EightPositions& x) {
  LaneJet<K, 8> U;
  if constexpr (K == 1) potential_jet1_lanes8(h, x.v, U);
  if constexpr (K == 2) potential_jet2_lanes8(h, x.v, U);
  if constexpr (K == 3) potential_jet3_lanes8(h, x.v, U);
  for (int l = 0; l < 8; ++l) {
    const double p[3] = {x.v[0][l], x.v[1][l], x.v[2][l]};
    TaylorJet<K> single;
    if constexpr (K == 1) single = potential_jet1(h, p);
    if constexpr (K == 2) single = potential_jet2(h, p);
    if constexpr (K == 3) single = potential_jet3(h, p);
    for (int i = 0; i < TaylorJet<K>::size; ++i)
      ASSERT_TRUE(same_bits(U.v[i][l], single[i]))
          << "jet order " << K << ", field degree " << h.degree << " order " << h.order
          << ", lane " << l << ", coefficient " << i;
  }
}

void expect_all_orders(const Harmonics& h, const EightPositions& x) {
  expect_lanes_equal_single_input<1>(h, x);
  expect_lanes_equal_single_input<2>(h, x);
  expect_lanes_equal_single_input<3>(h, x);
}

bool cpu_has_avx512f() { return __builtin_cpu_supports("avx512f"); }

TEST(EightLanes, EveryLaneEqualsTheSingleInputJetBitForBit) {
  if (!cpu_has_avx512f()) GTEST_SKIP() << "this CPU has no AVX-512F";
  testing::Numbers numbers(31);
  for (const Harmonics& h : fields())
    for (int group = 0; group < 20; ++group) {
      EightPositions x;
      for (int l = 0; l < 8; ++l) {
        const std::array<double, 3> p = position(random_kind(numbers), numbers);
        for (int k = 0; k < 3; ++k) x.v[k][l] = p[k];
      }
      expect_all_orders(h, x);
    }
}

// One lane whose 1 / r^2 overflows, in each of the eight places, beside ordinary ones.
TEST(EightLanes, OrdinaryLanesBesideAnOverflowingOneAreUnchanged) {
  if (!cpu_has_avx512f()) GTEST_SKIP() << "this CPU has no AVX-512F";
  testing::Numbers numbers(32);
  const Harmonics h = testing::random_field(13, 13, 400);
  for (int odd = 0; odd < 8; ++odd) {
    EightPositions x;
    for (int l = 0; l < 8; ++l) {
      const std::array<double, 3> p =
          position(l == odd ? Kind::SubnormalRadius : Kind::Regular, numbers);
      for (int k = 0; k < 3; ++k) x.v[k][l] = p[k];
    }
    expect_all_orders(h, x);
  }
}

}  // namespace
}  // namespace kestrine
