// The interpolation of the IERS table's daily rows of tidal_arguments.h: the rows themselves at
// their dates, any cubic reproduced between them (the four-point Lagrange polynomial is exact for
// one), the first and last two rows' clipped windows, and the span's ends: inclusive, with every
// date outside it or at the leap seconds' expiry refused and the outputs left untouched.
#include "tidal_arguments.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr double kArcsecondsToRadians = 3.141592653589793 / 648000.0;

// Twelve daily rows from MJD 60000 of a cubic in UT1 - TAI and of lines in the pole.
struct Table {
  std::vector<double> ut1, xp, yp;
  kestrine::tides::EopRows rows;

  static double cubic(double day) {
    return -37.1 + 1e-3 * day - 2e-5 * day * day + 3e-7 * day * day * day;
  }

  Table() {
    for (int day = 0; day < 12; ++day) {
      ut1.push_back(cubic(day));
      xp.push_back(0.1 + 1e-3 * day);
      yp.push_back(0.3 - 2e-3 * day);
    }
    rows = {ut1.data(), xp.data(), yp.data(), ut1.size(), 60000.0, 60001.0, 60010.0, 60011.0};
  }
};

TEST(EopInterpolation, GivesTheRowsAtTheirDatesAndReproducesACubicBetweenThem) {
  const Table table;
  for (int day = 1; day <= 10; ++day) {
    double ut1, xp, yp;
    ASSERT_TRUE(kestrine::tides::interpolate(table.rows, 60000.0 + day, &ut1, &xp, &yp));
    EXPECT_EQ(ut1, table.ut1[day]) << day;
    EXPECT_EQ(xp, table.xp[day] * kArcsecondsToRadians) << day;
    EXPECT_EQ(yp, table.yp[day] * kArcsecondsToRadians) << day;
  }
  // Within the first and last days the window is clipped to the first or last four rows.
  for (const double day : {1.0, 1.3, 4.75, 9.5, 9.99, 10.0}) {
    double ut1, xp, yp;
    ASSERT_TRUE(kestrine::tides::interpolate(table.rows, 60000.0 + day, &ut1, &xp, &yp));
    EXPECT_NEAR(ut1, Table::cubic(day), 1e-13) << day;
    EXPECT_NEAR(xp / kArcsecondsToRadians, 0.1 + 1e-3 * day, 1e-14) << day;
  }
}

TEST(EopInterpolation, RefusesEveryDateOutsideItsSpanAndLeavesTheOutputs) {
  Table table;
  table.rows.expiry = 60008.5;  // the leap seconds end before the rows do
  for (const double mjd :
       {59999.0, 60000.99, 60008.5, 60010.01, 60011.0, std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity()}) {
    double ut1 = 1.0, xp = 2.0, yp = 3.0;
    EXPECT_FALSE(kestrine::tides::interpolate(table.rows, mjd, &ut1, &xp, &yp)) << mjd;
    EXPECT_EQ(ut1, 1.0);
    EXPECT_EQ(xp, 2.0);
    EXPECT_EQ(yp, 3.0);
  }
  double ut1, xp, yp;
  EXPECT_TRUE(kestrine::tides::interpolate(table.rows, 60008.49, &ut1, &xp, &yp));
}

}  // namespace
