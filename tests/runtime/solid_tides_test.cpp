// The Delaunay arguments of solid_tides.h against equation 5.43 evaluated in long double and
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

}  // namespace
