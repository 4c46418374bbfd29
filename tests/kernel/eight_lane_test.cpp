// The eight-position form (AVX-512F registers in the avx512 build; for machines without,
// the portable eight lanes, or the same 512-bit code over an emulation of AVX-512F, in the
// eight-row builds): every lane bit for bit the single-input jet of its position, for
// ordinary positions and for those whose jets hold signed zeros, infinities and NaNs,
// beside each other in any lane.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "kestrine/row_groups.h"
#include "kestrine/potential.h"
#include "kestrine/testing/bit_compare.h"
#include "kestrine/testing/fields.h"

namespace kestrine {
namespace {

using testing::same_bits;

using EightPositions = LaneVectorOf<8>;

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
  if constexpr (K == 1) potential_jet1_lanes(h, x, U);
  if constexpr (K == 2) potential_jet2_lanes(h, x, U);
  if constexpr (K == 3) potential_jet3_lanes(h, x, U);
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

// The portable eight lanes run anywhere; the AVX-512F ones where the processor has it.
bool eight_lanes_run_here() {
#if defined(__AVX512F__)
  return __builtin_cpu_supports("avx512f");
#else
  return true;
#endif
}

TEST(EightLanes, EveryLaneEqualsTheSingleInputJetBitForBit) {
  if (!eight_lanes_run_here()) GTEST_SKIP() << "this CPU has no AVX-512F";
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
  if (!eight_lanes_run_here()) GTEST_SKIP() << "this CPU has no AVX-512F";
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

// Degree 2190, where the sectoral pairs of the lanes at 60 degrees and above are carried
// scaled (sectoral_scaling.h) and those of the lanes nearer the equator are not.
TEST(EightLanes, ScaledAndUnscaledLanesAtDegree2190EqualTheSingleInputJet) {
  if (!eight_lanes_run_here()) GTEST_SKIP() << "this CPU has no AVX-512F";
  const Harmonics h = testing::make_field(2190, 2190);
  const double latitudes[8] = {62.0, 0.0, 70.0, 30.0, -75.0, 89.0, 45.0, 66.0};
  EightPositions x;
  for (int l = 0; l < 8; ++l) {
    const double latitude = latitudes[l] * (3.141592653589793 / 180), longitude = 0.7 * l;
    x.v[0][l] = 1.0001 * std::cos(latitude) * std::cos(longitude);
    x.v[1][l] = 1.0001 * std::cos(latitude) * std::sin(longitude);
    x.v[2][l] = 1.0001 * std::sin(latitude);
  }
  expect_all_orders(h, x);
}

// Rows of (x, y, z), gathered eight at a time.
struct ContiguousRows {
  const std::vector<std::array<double, 3>>& p;
  EightPositions lanes(std::ptrdiff_t first) const {
    EightPositions x;
    for (int l = 0; l < 8; ++l)
      for (int k = 0; k < 3; ++k) x.v[k][l] = p[first + l][k];
    return x;
  }
  void row(std::ptrdiff_t i, double* q) const {
    for (int k = 0; k < 3; ++k) q[k] = p[i][k];
  }
};

// The batching layer in groups of eight: accepted groups through the eight-position form,
// a group with a refused row one row at a time, the run ending at the lowest refused row;
// every evaluated row has the single-input jet's bits, and no row after the refused one is
// touched.
TEST(EightLanes, GroupsOfEightKeepTheBatchRule) {
  if (!eight_lanes_run_here()) GTEST_SKIP() << "this CPU has no AVX-512F";
  const Harmonics h = testing::random_field(21, 21, 500);
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  testing::Numbers numbers(33);
  const std::ptrdiff_t kRows = 29;  // three groups and five rows after them
  // No refused row; one in a group (row 11); one in the rows after the groups (row 26).
  for (const std::ptrdiff_t refused_row : {std::ptrdiff_t(-1), std::ptrdiff_t(11), std::ptrdiff_t(26)}) {
    std::vector<std::array<double, 3>> p(kRows);
    for (auto& q : p) q = position(random_kind(numbers), numbers);
    if (refused_row >= 0) p[refused_row] = {kNaN, 0.0, 1.0};
    std::vector<TaylorJet<2>> out(kRows, constant<2>(-1234.5));
    std::vector<int> groups;
    const std::ptrdiff_t refused = for_each_group<8>(
        ContiguousRows{p}, 0, kRows,
        [&](std::ptrdiff_t first, const EightPositions& x) {
          groups.push_back(int(first));
          LaneJet<2, 8> U;
          potential_jet2_lanes(h, x, U);
          for (int l = 0; l < 8; ++l)
            for (int i = 0; i < TaylorJet<2>::size; ++i) out[first + l][i] = U.v[i][l];
        },
        [&](std::ptrdiff_t i, const double* q) { out[i] = potential_jet2(h, q); });
    EXPECT_EQ(refused, refused_row);
    const std::vector<int> expected_groups =
        refused_row == 11 ? std::vector<int>{0} : std::vector<int>{0, 8, 16};
    EXPECT_EQ(groups, expected_groups);
    const std::ptrdiff_t evaluated = refused_row >= 0 ? refused_row : kRows;
    for (std::ptrdiff_t r = 0; r < kRows; ++r) {
      const TaylorJet<2> expected = r < evaluated ? potential_jet2(h, p[r].data()) : constant<2>(-1234.5);
      for (int i = 0; i < TaylorJet<2>::size; ++i)
        ASSERT_TRUE(same_bits(out[r][i], expected[i])) << "row " << r << ", coefficient " << i;
    }
  }
}

}  // namespace
}  // namespace kestrine
