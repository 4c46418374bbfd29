// The solid Earth tide of solid_tides.h as the composition of its two steps (the zeros' signs
// included), and its Delaunay arguments against equation 5.43 evaluated in long double and
// reduced into one turn: in [0, 2 pi] and within the rounding of the doubles, at positive and
// negative times (no turn lost or gained by the reduction).
#include "solid_tides.h"

#include <cmath>

#include <gtest/gtest.h>

namespace {

constexpr long double kPolynomials[5][5] = {
    {134.96340251L, 1717915923.2178L, 31.8792L, 0.051635L, -0.00024470L},
    {357.52910918L, 129596581.0481L, -0.5532L, 0.000136L, -0.00001149L},
    {93.27209062L, 1739527262.8478L, -12.7512L, -0.001037L, 0.00000417L},
    {297.85019547L, 1602961601.2090L, -6.3706L, 0.006593L, -0.00003169L},
    {125.04455501L, -6962890.5431L, 7.4722L, 0.007702L, -0.00005939L},
};

// The argument's difference from the long-double one, radians, taken across the turn.
double distance(double argument, int index, long double t) {
  const auto& p = kPolynomials[index];
  const long double arcseconds = p[0] * 3600.0L + t * (p[1] + t * (p[2] + t * (p[3] + t * p[4])));
  const long double pi = 3.141592653589793238462643383279502884L;
  long double exact = std::fmod(arcseconds, 1296000.0L) * (pi / 648000.0L);
  if (exact < 0) exact += 2 * pi;
  long double difference = std::fabs(static_cast<long double>(argument) - exact);
  return static_cast<double>(std::fmin(difference, 2 * pi - difference));
}

TEST(DelaunayArguments, AreEquationFiveFortyThreeWithinOneTurn) {
  const double turn = 2 * 3.141592653589793;
  for (const double t : {0.0, 1e-6, -1e-6, 0.2446, -0.73, 1.0, -1.0, 5.0, -20.0}) {
    double arguments[5];
    kestrine::tides::delaunay_arguments(t, arguments);
    for (int i = 0; i < 5; ++i) {
      EXPECT_GE(arguments[i], 0.0) << "t " << t << ", argument " << i;
      EXPECT_LE(arguments[i], turn) << "t " << t << ", argument " << i;
      // The constants and the sum round by ~1e-16 of the largest term, in arcseconds.
      const double allowed = 1e-15 * (1e6 + 2e9 * std::fabs(t)) * (3.141592653589793 / 648000.0);
      EXPECT_LE(distance(arguments[i], i, t), allowed) << "t " << t << ", argument " << i;
    }
  }
}

// Two bodies off every axis, Table 6.3's Love numbers and two made-up tides of orders 1 and 2.
struct Case {
  double bodies[6] = {3.1e8, -2.2e8, 1.1e8, -1.2e11, 8.5e10, -3.3e10};
  double gm_ratios[2] = {0.0123, 332946.0};
  kestrine::tides::LoveNumbers love{{0.30190, 0.29830, 0.30102, 0.093, 0.093, 0.093, 0.094},
                                    {0.0, -0.00144, -0.00130, 0.0, 0.0, 0.0, 0.0},
                                    {-0.00089, -0.00080, -0.00057}};
  double orders[2] = {1.0, 2.0};
  double multipliers[10] = {0, 0, 0, 0, 1, 0, 0, 2, -2, 2};
  double cosine[10] = {0, 3e-10, 4e-10, 0, 0, 0, 0, 0, 5e-12, -6e-12};
  double sine[10] = {0, 7e-11, -8e-11, 0, 0, 0, 0, 0, 9e-12, 1e-12};
  kestrine::tides::TideSum tides{2, orders, multipliers, cosine, sine};
  double delaunay[5] = {0.3, 1.7, 2.9, 4.1, 5.3};
};

TEST(SolidEarthTide, IsStepOnePlusTheSumsAtTheirPlacesLessThePermanentPart) {
  const Case c;
  const double radius = 6378136.3, angle = 2.2, permanent = 4.2e-9;
  double C[25], S[25], one_C[25], one_S[25], sums[5];
  kestrine::tides::solid_earth_tide(c.bodies, c.gm_ratios, 2, radius, c.love, &c.tides, angle,
                                    c.delaunay, permanent, C, S);
  kestrine::tides::step_one(c.bodies, c.gm_ratios, 2, radius, c.love, one_C, one_S);
  kestrine::tides::step_two(c.tides, angle, c.delaunay, sums);
  for (int i = 0; i < 25; ++i) {
    const double two_C = i == 10 ? sums[0] : i == 11 ? sums[1] : i == 12 ? sums[3] : 0.0;
    const double two_S = i == 11 ? sums[2] : i == 12 ? sums[4] : 0.0;
    const double expected_C = i == 10 ? (one_C[i] + two_C) - permanent : one_C[i] + two_C;
    EXPECT_EQ(C[i], expected_C) << i;
    EXPECT_EQ(S[i], one_S[i] + two_S) << i;
    EXPECT_FALSE(std::signbit(S[i]) && S[i] == 0.0) << "S at " << i << " is -0";
  }
  EXPECT_NE(sums[1], 0.0);
  EXPECT_NE(sums[4], 0.0);
}

TEST(SolidEarthTide, WithoutStepTwoIsStepOneLessThePermanentPartWithItsZeros) {
  const Case c;
  double C[25], S[25], one_C[25], one_S[25];
  kestrine::tides::solid_earth_tide(c.bodies, c.gm_ratios, 2, 6378136.3, c.love, nullptr, 0.0,
                                    nullptr, 1e-9, C, S);
  kestrine::tides::step_one(c.bodies, c.gm_ratios, 2, 6378136.3, c.love, one_C, one_S);
  for (int i = 0; i < 25; ++i) {
    EXPECT_EQ(C[i], i == 10 ? one_C[i] - 1e-9 : one_C[i]) << i;
    EXPECT_EQ(std::signbit(S[i]), std::signbit(one_S[i])) << i;
    EXPECT_EQ(S[i], one_S[i]) << i;
  }
}

}  // namespace
