// The four-lane evaluation that runs the lanes side by side, against the definition of the
// four-lane results: each lane through the single-input routine, one after another.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "kestrine/row_groups.h"
#include "kestrine/potential.h"
#include "kestrine/testing/heap.h"
#include "kestrine/testing/bit_compare.h"
#include "kestrine/testing/fields.h"
#include "kestrine/testing/lane_reference.h"

namespace kestrine {
namespace {

using testing::same_bits;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// What the caller left in an output: a number no evaluation here gives.
constexpr double kSentinel = -1234.5678;

template <class Block>
void fill(Block& block, double value) {
  std::fill(&block.v[0][0], &block.v[0][0] + sizeof(block.v) / sizeof(double), value);
}

// Bit-for-bit equality of two blocks of four lanes, element by element.
template <class Block>
::testing::AssertionResult same_lanes(const Block& actual, const Block& expected) {
  constexpr int count = sizeof(actual.v) / sizeof(double);
  return same_bits(&actual.v[0][0], &expected.v[0][0], count);
}

// ---------------------------------------------------------------------------------------
// Positions: ordinary ones, and those whose results are not plain numbers
// ---------------------------------------------------------------------------------------

enum class Kind { Regular, OnAxis, SignedZeros, Overflowing, SubnormalRadius, Far, Refused };

// A position of the given kind. Overflowing: 1 / r^2 is finite but the powers of 1 / r
// overflow, so the results hold infinities and NaNs; SubnormalRadius: r^2 is subnormal and
// 1 / r^2 itself overflows; Far: the terms underflow towards signed zeros.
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
    case Kind::Refused: {
      const std::array<double, 3> refused[] = {
          {0, 0, 0}, {-0.0, 0, -0.0}, {kNaN, 0, 1}, {0, -kInf, 0}, {1e200, 0, 0}, {1e-170, 0, 0}};
      return refused[numbers.below(6)];
    }
  }
  return {};
}

LaneVector lanes(const std::array<std::array<double, 3>, 4>& p) {
  LaneVector x;
  for (int l = 0; l < 4; ++l)
    for (int k = 0; k < 3; ++k) x.v[k][l] = p[l][k];
  return x;
}

// Four positions: mostly regular, every other kind now and then, in any lane.
LaneVector mixed_lanes(testing::Numbers& numbers, bool with_refused) {
  std::array<std::array<double, 3>, 4> p;
  for (auto& lane : p) {
    const double u = numbers.uniform(0.0, 1.0);
    Kind kind = Kind::Regular;
    if (u > 0.6) kind = Kind::OnAxis;
    if (u > 0.68) kind = Kind::SignedZeros;
    if (u > 0.76) kind = Kind::Overflowing;
    if (u > 0.84) kind = Kind::SubnormalRadius;
    if (u > 0.9) kind = Kind::Far;
    if (with_refused && u > 0.95) kind = Kind::Refused;
    lane = position(kind, numbers);
  }
  return lanes(p);
}

LaneVector random_multipliers(testing::Numbers& numbers) {
  LaneVector lambda;
  for (auto& component : lambda.v)
    for (double& lane : component) {
      const double u = numbers.uniform(0.0, 1.0);
      lane = u < 0.1 ? 0.0 : u < 0.2 ? -0.0 : numbers.uniform(-2.0, 2.0);
    }
  return lambda;
}

// Fields of every small shape (order 0 and 1, degree 2 and 3, where the column steps and
// the skipped steps meet) and a few larger ones.
std::vector<Harmonics> fields() {
  const int shapes[][2] = {{2, 0}, {2, 1}, {2, 2}, {3, 0}, {3, 1}, {3, 3}, {4, 2},
                           {6, 6}, {9, 4}, {13, 13}, {21, 8}, {34, 34}};
  std::vector<Harmonics> all;
  std::uint64_t seed = 100;
  for (const auto& shape : shapes) all.push_back(testing::random_field(shape[0], shape[1], seed++));
  return all;
}

// ---------------------------------------------------------------------------------------
// The potential jets
// ---------------------------------------------------------------------------------------

template <int K>
void expect_jets_match_lane_by_lane(const Harmonics& h, const LaneVector& x) {
  LaneJet<K> parallel, reference;
  fill(parallel, kSentinel);
  fill(reference, kSentinel);
  if constexpr (K == 1) potential_jet1_lanes(h, x, parallel);
  if constexpr (K == 2) potential_jet2_lanes(h, x, parallel);
  if constexpr (K == 3) potential_jet3_lanes(h, x, parallel);
  testing::potential_jet_lane_by_lane<K>(h, x, reference);
  ASSERT_TRUE(same_lanes(parallel, reference))
      << "order " << K << ", degree " << h.degree << ", order " << h.order;
}

TEST(LaneParallel, PotentialJetsEqualTheLaneByLaneJetsBitForBit) {
  testing::Numbers numbers(7);
  for (const Harmonics& h : fields())
    for (int group = 0; group < 40; ++group) {
      const LaneVector x = mixed_lanes(numbers, false);
      expect_jets_match_lane_by_lane<1>(h, x);
      expect_jets_match_lane_by_lane<2>(h, x);
      expect_jets_match_lane_by_lane<3>(h, x);
    }
}

// One lane whose 1 / r^2 overflows sends the whole group through the steps that finite
// jets skip; the ordinary lanes beside it must come out as they do on their own.
TEST(LaneParallel, OrdinaryLanesBesideAnOverflowingOneAreUnchanged) {
  testing::Numbers numbers(8);
  for (const Harmonics& h : fields())
    for (int lane = 0; lane < 4; ++lane) {
      std::array<std::array<double, 3>, 4> p;
      for (auto& q : p) q = position(Kind::Regular, numbers);
      p[lane] = position(Kind::SubnormalRadius, numbers);
      expect_jets_match_lane_by_lane<1>(h, lanes(p));
      expect_jets_match_lane_by_lane<2>(h, lanes(p));
      expect_jets_match_lane_by_lane<3>(h, lanes(p));
    }
}

TEST(LaneParallel, SignedZeroCoefficientsMatchTheLaneByLaneJets) {
  const Harmonics h = testing::signed_zero_field();
  testing::Numbers numbers(9);
  for (int group = 0; group < 40; ++group) {
    const LaneVector x = mixed_lanes(numbers, false);
    expect_jets_match_lane_by_lane<1>(h, x);
    expect_jets_match_lane_by_lane<2>(h, x);
    expect_jets_match_lane_by_lane<3>(h, x);
  }
}

// ---------------------------------------------------------------------------------------
// The four-lane forms, refused lanes included
// ---------------------------------------------------------------------------------------

struct LaneOutputs {
  LaneOutputs() {
    fill(f, kSentinel);
    fill(g, kSentinel);
    fill(J, kSentinel);
    fill(H, kSentinel);
  }
  LaneVector f, g;
  LaneMatrix J, H;
};

// Runs `call`, giving the exception's message or "" when it returns.
template <class Call>
std::string outcome(Call call) {
  try {
    call();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "";
}

// The groups of the toolkit's contract (row_groups.h), refused lanes included.
TEST(LaneParallel, FourLaneGroupsEqualTheLaneByLaneFormsAlsoWhenALaneIsRefused) {
  testing::Numbers numbers(10);
  int refused_groups = 0;
  for (const Harmonics& h : fields())
    for (int group = 0; group < 40; ++group) {
      const LaneVector x = mixed_lanes(numbers, true);
      const LaneVector lambda = random_multipliers(numbers);
      const bool refused = first_refused_lane(x) < 4;
      refused_groups += refused;

      LaneOutputs value, reference_value, jacobian, reference_jacobian, adjoint, reference_adjoint;
      const std::string expected = refused ? "Non-finite or zero harmonic radius" : "";
      EXPECT_EQ(outcome([&] { acceleration_group(h, x, value.f); }), expected);
      EXPECT_EQ(outcome([&] { testing::acceleration_lane_by_lane(h, x, reference_value.f); }),
                expected);
      EXPECT_TRUE(same_lanes(value.f, reference_value.f));

      EXPECT_EQ(outcome([&] { acceleration_jacobian_group(h, x, jacobian.f, jacobian.J); }),
                expected);
      EXPECT_EQ(outcome([&] {
                  testing::acceleration_jacobian_lane_by_lane(h, x, reference_jacobian.f,
                                                              reference_jacobian.J);
                }),
                expected);
      EXPECT_TRUE(same_lanes(jacobian.f, reference_jacobian.f));
      EXPECT_TRUE(same_lanes(jacobian.J, reference_jacobian.J));

      LaneOutputs& a = adjoint;
      LaneOutputs& r = reference_adjoint;
      EXPECT_EQ(outcome([&] { adjoint_derivatives_group(h, x, a.f, a.J, a.g, a.H, lambda); }),
                expected);
      EXPECT_EQ(outcome([&] {
                  testing::adjoint_derivatives_lane_by_lane(h, x, r.f, r.J, r.g, r.H, lambda);
                }),
                expected);
      EXPECT_TRUE(same_lanes(a.f, r.f));
      EXPECT_TRUE(same_lanes(a.J, r.J));
      EXPECT_TRUE(same_lanes(a.g, r.g));
      EXPECT_TRUE(same_lanes(a.H, r.H));
    }
  EXPECT_GT(refused_groups, 20);
}

// The lane jets and their read-outs give what the toolkit's evaluations give, lane by
// lane: U with the acceleration from order 1, with the Jacobian from order 2, and the
// adjoint quartet from order 3.
TEST(LaneJets, WithTheirReadOutsGiveTheSingleInputNumbers) {
  testing::Numbers numbers(11);
  for (const Harmonics& h : fields())
    for (int group = 0; group < 10; ++group) {
      const LaneVector x = mixed_lanes(numbers, false);
      const LaneVector lambda = random_multipliers(numbers);
      LaneJet<1> U1;
      LaneJet<2> U2;
      LaneJet<3> U3;
      potential_jet1_lanes(h, x, U1);
      potential_jet2_lanes(h, x, U2);
      potential_jet3_lanes(h, x, U3);
      LaneOutputs v, j, a;
      read_acceleration(U1, v.f);
      read_acceleration_jacobian(U2, j.f, j.J);
      read_adjoint_derivatives(U3, a.f, a.J, a.g, a.H, lambda);
      for (int lane = 0; lane < 4; ++lane) {
        const double p[3] = {x.v[0][lane], x.v[1][lane], x.v[2][lane]};
        const double l[3] = {lambda.v[0][lane], lambda.v[1][lane], lambda.v[2][lane]};
        const TaylorJet<1> u1 = potential_jet1(h, p);
        const TaylorJet<2> u2 = potential_jet2(h, p);
        const TaylorJet<3> u3 = potential_jet3(h, p);
        for (int i = 0; i < 20; ++i) {
          if (i < 4) {
            EXPECT_TRUE(same_bits(U1.v[i][lane], u1[i]));
          }
          if (i < 10) {
            EXPECT_TRUE(same_bits(U2.v[i][lane], u2[i]));
          }
          EXPECT_TRUE(same_bits(U3.v[i][lane], u3[i]));
        }
        double f[3], fj[3], J[9], fa[3], Ja[9], g[3], H[9];
        acceleration(h, p, f);
        acceleration_jacobian(h, p, fj, J, 3);
        adjoint_derivatives(h, p, fa, Ja, 3, g, H, 3, l);
        for (int k = 0; k < 3; ++k) {
          EXPECT_TRUE(same_bits(v.f.v[k][lane], f[k]));
          EXPECT_TRUE(same_bits(j.f.v[k][lane], fj[k]));
          EXPECT_TRUE(same_bits(a.f.v[k][lane], fa[k]));
          EXPECT_TRUE(same_bits(a.g.v[k][lane], g[k]));
        }
        for (int e = 0; e < 9; ++e) {
          EXPECT_TRUE(same_bits(j.J.v[e][lane], J[e]));
          EXPECT_TRUE(same_bits(a.J.v[e][lane], Ja[e]));
          EXPECT_TRUE(same_bits(a.H.v[e][lane], H[e]));
        }
      }
    }
}

// The batching layer's rule: whole groups of accepted rows side by side, a group with a
// refused row and the remainder one at a time, and the lowest refused row ends the run
// with the rows before it evaluated and none after it.
TEST(BatchingLayer, GroupsAcceptedRowsAndStopsAtTheLowestRefusedOne) {
  struct Rows {
    const std::vector<std::array<double, 3>>& p;
    LaneVector lanes(std::ptrdiff_t first) const {
      LaneVector x;
      for (int l = 0; l < 4; ++l)
        for (int k = 0; k < 3; ++k) x.v[k][l] = p[first + l][k];
      return x;
    }
    void row(std::ptrdiff_t i, double* q) const {
      for (int k = 0; k < 3; ++k) q[k] = p[i][k];
    }
  };
  struct Case {
    int count;
    std::vector<int> refused;
    std::ptrdiff_t expected;
    std::string calls;  // G: a group from the row, s: one row
  };
  const Case cases[] = {
      {10, {}, -1, "G0 G4 s8 s9"},
      {8, {5}, 5, "G0 s4 "},
      {8, {6, 1}, 1, "s0 "},
      {3, {2}, 2, "s0 s1 "},
      {0, {}, -1, ""},
  };
  testing::Numbers numbers(17);
  for (const Case& c : cases) {
    std::vector<std::array<double, 3>> p(c.count);
    for (auto& q : p) q = position(Kind::Regular, numbers);
    for (int r : c.refused) p[r] = {0.0, -0.0, kNaN};
    std::string calls;
    const std::ptrdiff_t refused = for_each_group(
        Rows{p}, 0, c.count,
        [&](std::ptrdiff_t first, const LaneVector& x) {
          EXPECT_EQ(first_refused_lane(x), 4);
          calls += "G" + std::to_string(first) + " ";
        },
        [&](std::ptrdiff_t i, const double* q) {
          EXPECT_EQ(q[0], p[i][0]);
          calls += "s" + std::to_string(i) + " ";
        });
    EXPECT_EQ(refused, c.expected) << c.calls;
    if (!calls.empty() && c.expected < 0) calls.pop_back();
    EXPECT_EQ(calls, c.calls);
  }
}

// ---------------------------------------------------------------------------------------
// The radius test as a predicate
// ---------------------------------------------------------------------------------------

TEST(RadiusPredicate, SaysExactlyWhichPositionsTheEvaluationsRefuse) {
  const Harmonics h = testing::random_field(4, 4, 14);
  const double cases[][3] = {{0, 0, 0},         {-0.0, -0.0, -0.0}, {kNaN, 0, 0},   {0, 0, kInf},
                             {-kInf, 1, 1},     {1e200, 0, 0},      {0, 1e155, 1e155},
                             {1e-170, 0, 0},    {1e-162, 0, 0},     {1e-160, 0, 0}, {1, -2, 0.5},
                             {1.3e154, 0, 0},   {0, 0, -1e-100}};
  for (const auto& p : cases) {
    const bool accepted = outcome([&] { potential_jet1(h, p); }).empty();
    EXPECT_EQ(accepts_position(p), accepted) << p[0] << ", " << p[1] << ", " << p[2];
  }
  std::array<std::array<double, 3>, 4> p = {{{1, 0, 0}, {0, 2, 0}, {0, 0, 3}, {1, 1, 1}}};
  EXPECT_EQ(first_refused_lane(lanes(p)), 4);
  p[3] = {0, 0, 0};
  EXPECT_EQ(first_refused_lane(lanes(p)), 3);
  p[1] = {kNaN, 0, 0};
  EXPECT_EQ(first_refused_lane(lanes(p)), 1);
}

TEST(LaneParallel, AllocatesNothing) {
  const Harmonics h = testing::random_field(12, 12, 15);
  testing::Numbers numbers(16);
  const LaneVector x = mixed_lanes(numbers, false), lambda = random_multipliers(numbers);
  LaneJet<1> U1;
  LaneJet<2> U2;
  LaneJet<3> U3;
  LaneOutputs out;
  const std::int64_t before = testing::allocations_made();
  potential_jet1_lanes(h, x, U1);
  potential_jet2_lanes(h, x, U2);
  potential_jet3_lanes(h, x, U3);
  read_acceleration(U1, out.f);
  read_acceleration_jacobian(U2, out.f, out.J);
  read_adjoint_derivatives(U3, out.f, out.J, out.g, out.H, lambda);
  EXPECT_EQ(testing::allocations_made(), before);
}

}  // namespace
}  // namespace kestrine
