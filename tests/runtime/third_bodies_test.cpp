// The compiled third bodies: where a TDB falls in a table of Chebyshev records, the two
// summations against the series written out with cos(k acos s), refusals that leave the
// output untouched, and the acceleration with its indirect term and its Jacobian.
#include "third_bodies.h"

#include <array>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "ephemeris_series.h"

namespace {

using kestrine::ephemeris::Body;
using kestrine::ephemeris::Earth;
using kestrine::ephemeris::Ephemeris;
using kestrine::ephemeris::Place;
using kestrine::ephemeris::Series;
using kestrine::ephemeris::Table;

constexpr std::size_t kCount = 9;
constexpr std::size_t kRecords = 4;

// Records of three series of kCount coefficients, each record its own numbers.
std::vector<double> records() {
  std::vector<double> data(kRecords * 3 * kCount);
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = std::sin(1.0 + 0.37 * i) / (1.0 + i % kCount);
  return data;
}

Table package_table(const std::vector<double>& data) {
  return {Series::package_days, data.data(), kRecords, 3 * kCount, kCount, 2451545.0, 16.0};
}

Table spk_table(const std::vector<double>& data) {
  return {Series::spk_seconds, data.data(), kRecords, 3 * kCount, kCount, -86400.0, 16.0 * 86400.0};
}

double written_out(const double* c, double s) {
  double sum = 0.0;
  for (std::size_t k = 0; k < kCount; ++k) sum += c[k] * std::cos(k * std::acos(s));
  return sum;
}

struct Case {
  double tdb1, tdb2;
  std::size_t record;
  double s;
};

TEST(EphemerisSeries, LocatesRecordsAndTheirEnds) {
  std::vector<double> data = records();
  const Case cases[] = {
      {2451545.0, 0.0, 0, -1.0}, {2451545.0, 8.0, 0, 0.0},   {2451553.0, 8.0, 1, -1.0},
      {2451600.0, 9.0, 3, 1.0},  {2451601.0, -4.0, 3, -0.5},
  };
  for (const Case& c : cases) {
    Place place;
    ASSERT_TRUE(kestrine::ephemeris::locate(package_table(data), c.tdb1, c.tdb2, place)) << c.tdb2;
    EXPECT_EQ(place.record, c.record);
    EXPECT_DOUBLE_EQ(place.s, c.s);
    // The SPK table starts one day earlier in seconds after J2000: one day later here.
    ASSERT_TRUE(kestrine::ephemeris::locate(spk_table(data), c.tdb1 - 1.0, c.tdb2, place));
    EXPECT_EQ(place.record, c.record);
    EXPECT_DOUBLE_EQ(place.s, c.s);
  }
  Place place;
  for (double outside : {-1e-6, 64.0 + 1e-6, -1000.0, 1000.0}) {
    EXPECT_FALSE(kestrine::ephemeris::locate(package_table(data), 2451545.0, outside, place));
    EXPECT_FALSE(kestrine::ephemeris::locate(spk_table(data), 2451544.0, outside, place));
  }
}

TEST(EphemerisSeries, BothSummationsAreTheChebyshevSeries) {
  std::vector<double> data = records();
  for (double s : {-1.0, -0.73, 0.0, 0.41, 1.0}) {
    for (std::size_t record = 0; record < kRecords; ++record) {
      auto power = kestrine::ephemeris::evaluate(package_table(data), {record, s});
      auto clenshaw = kestrine::ephemeris::evaluate(spk_table(data), {record, s});
      for (std::size_t c = 0; c < 3; ++c) {
        double expected = written_out(data.data() + record * 3 * kCount + c * kCount, s);
        EXPECT_NEAR(power[c], expected, 1e-15 * 8) << s;
        EXPECT_NEAR(clenshaw[c], expected, 1e-15 * 8) << s;
      }
    }
  }
}

TEST(EphemerisSeries, GeocentricPositionsAndRefusals) {
  std::vector<double> a = records(), b = records();
  for (double& x : b) x *= 0.5;
  Ephemeris ephemeris(
      {package_table(a), package_table(b)}, Earth{0, 1, 0.25},
      {{1, Body::Less::earth, 0}, {1, Body::Less::nothing, 0}, {0, Body::Less::table, 1}});
  ASSERT_EQ(ephemeris.body_count(), 3u);
  double positions[9];
  ASSERT_TRUE(ephemeris.positions(2451550.0, 0.25, positions));
  Place place;
  kestrine::ephemeris::locate(package_table(a), 2451550.0, 0.25, place);
  auto pa = kestrine::ephemeris::evaluate(package_table(a), place);
  auto pb = kestrine::ephemeris::evaluate(package_table(b), place);
  for (std::size_t c = 0; c < 3; ++c) {
    double earth = pa[c] - 0.25 * pb[c];
    EXPECT_EQ(positions[c], 1000.0 * (pb[c] - earth));
    EXPECT_EQ(positions[3 + c], 1000.0 * pb[c]);
    EXPECT_EQ(positions[6 + c], 1000.0 * (pa[c] - pb[c]));
  }
  double untouched[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  EXPECT_FALSE(ephemeris.positions(2451545.0, -1.0, untouched));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(untouched[i], i + 1);
  EXPECT_THROW(Ephemeris({package_table(a)}, Earth{0, 1, 0.25}, {}), std::invalid_argument);
  EXPECT_THROW(Ephemeris({package_table(a)}, Earth{0, 0, 0.25}, {{0, Body::Less::table, 3}}),
               std::invalid_argument);
}

constexpr double kBodies[6] = {1.4e11, -3.0e10, -1.3e10, -2.5e8, 2.8e8, 1.1e8};
constexpr double kGm[2] = {1.327e20, 4.9e12};

std::array<double, 3> acceleration(const double r[3]) {
  std::array<double, 3> a;
  kestrine::third_bodies::accelerations(kBodies, kGm, 2, r, 1, a.data(), nullptr);
  return a;
}

TEST(ThirdBodies, TheIndirectTermCancelsAtTheCentre) {
  double origin[3] = {0.0, 0.0, 0.0};
  auto a = acceleration(origin);
  for (double component : a) EXPECT_EQ(component, 0.0);
}

TEST(ThirdBodies, TheJacobianIsTheSymmetricDerivative) {
  const double positions[6] = {6.8e6, 1.0e5, -2.0e5, 2.0e7, -1.5e7, 1.0e7};
  double a[6], J[18];
  kestrine::third_bodies::accelerations(kBodies, kGm, 2, positions, 2, a, J);
  for (int k = 0; k < 2; ++k) {
    const double* r = positions + 3 * k;
    auto alone = acceleration(r);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a[3 * k + i], alone[i]);
    double scale = 0.0;
    for (int i = 0; i < 9; ++i) scale = std::max(scale, std::abs(J[9 * k + i]));
    for (int j = 0; j < 3; ++j) {
      double plus[3] = {r[0], r[1], r[2]}, minus[3] = {r[0], r[1], r[2]};
      plus[j] += 1e3;
      minus[j] -= 1e3;
      auto ap = acceleration(plus), am = acceleration(minus);
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(J[9 * k + 3 * i + j], (ap[i] - am[i]) / 2e3, 1e-6 * scale);
        EXPECT_EQ(J[9 * k + 3 * i + j], J[9 * k + 3 * j + i]);
      }
    }
  }
}

}  // namespace
