// The point-wise evaluation at degree 2190, where the sectoral terms at latitudes of 60 to
// 75 degrees fall below the binary64 range while their columns grow back to terms that
// count: the potential and the acceleration against the grid (which carries its sectoral
// values scaled, and agrees with GeographicLib's CircularEngine), the Jacobian against the
// recursion in x87 extended precision (whose exponent range holds every term), and the
// four-lane form, with scaled and unscaled lanes side by side, bit for bit the single-input
// form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include <GeographicLib/Math.hpp>

#include "grid_threads.h"
#include "kestrine/potential.h"
#include "kestrine/testing/bit_compare.h"
#include "kestrine/testing/fields.h"

namespace kestrine {
namespace {

using testing::same_bits;

constexpr int kDegree = 2190;
constexpr double kRadius = 1.0001;

const Harmonics& field() {
  static const Harmonics model = testing::make_field(kDegree, kDegree);
  return model;
}

struct Position {
  double latitude, longitude;
  double x[3];
};

// Latitudes from the equator to near the pole, both hemispheres, the underflowing band of
// 60 to 75 degrees densely; every position at every longitude, latitude first.
const std::vector<double> kLatitudes{0.0, 30.0, 55.0, 60.0, 62.5, 65.0, 67.5, 70.0,
                                     72.5, 75.0, 80.0, 89.0, -63.0, -71.0};
const std::vector<double> kLongitudes{0.0, 37.0, 123.0, -100.0};

struct SinesAndCosines {
  explicit SinesAndCosines(const std::vector<double>& degrees) : sin(degrees.size()), cos(degrees.size()) {
    for (std::size_t i = 0; i < degrees.size(); ++i) GeographicLib::Math::sincosd(degrees[i], sin[i], cos[i]);
  }
  std::vector<double> sin, cos;
};

std::vector<Position> positions() {
  const SinesAndCosines lat(kLatitudes), lon(kLongitudes);
  std::vector<Position> all;
  for (std::size_t i = 0; i < kLatitudes.size(); ++i)
    for (std::size_t j = 0; j < kLongitudes.size(); ++j)
      all.push_back({kLatitudes[i], kLongitudes[j],
                     {kRadius * lat.cos[i] * lon.cos[j], kRadius * lat.cos[i] * lon.sin[j], kRadius * lat.sin[i]}});
  return all;
}

double largest_magnitude(const std::vector<double>& values) {
  double largest = 0.0;
  for (const double v : values) largest = std::max(largest, std::fabs(v));
  return largest;
}

TEST(SectoralScaling, PotentialAndAccelerationAgreeWithTheGridAtDegree2190) {
  const std::vector<Position> p = positions();
  const SinesAndCosines lat(kLatitudes), lon(kLongitudes);
  const grid::Circles circles{lat.sin.data(), lat.cos.data(), std::ptrdiff_t(kLatitudes.size()), kRadius};
  const grid::Meridians meridians{lon.cos.data(), lon.sin.data(), std::ptrdiff_t(kLongitudes.size())};
  std::vector<double> U_grid(p.size()), a_grid(3 * p.size());
  grid::evaluate(field(), grid::Quantity::potential, circles, meridians, false, 2, U_grid.data());
  grid::evaluate(field(), grid::Quantity::acceleration, circles, meridians, false, 2, a_grid.data());
  std::vector<double> U(p.size()), a(3 * p.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    const TaylorJet<1> jet = potential_jet1(field(), p[i].x);
    U[i] = jet[0];
    for (int k = 0; k < 3; ++k) a[3 * i + k] = jet[1 + k];
  }
  const double U_scale = largest_magnitude(U_grid), a_scale = largest_magnitude(a_grid);
  for (std::size_t i = 0; i < p.size(); ++i) {
    EXPECT_LE(std::fabs(U[i] - U_grid[i]), 1e-12 * U_scale) << "latitude " << p[i].latitude;
    for (int k = 0; k < 3; ++k)
      EXPECT_LE(std::fabs(a[3 * i + k] - a_grid[3 * i + k]), 1e-12 * a_scale)
          << "latitude " << p[i].latitude << ", longitude " << p[i].longitude << ", component " << k;
  }
}

// A value with its gradient and Hessian in long double, by the rules of the product; the
// Hessian's upper triangle (h[i][j], j >= i) alone.
struct Second {
  long double v = 0, g[3] = {}, h[3][3] = {};
};

Second times(const Second& a, const Second& b) {
  Second r;
  r.v = a.v * b.v;
  for (int i = 0; i < 3; ++i) {
    r.g[i] = a.v * b.g[i] + b.v * a.g[i];
    for (int j = i; j < 3; ++j)
      r.h[i][j] = a.v * b.h[i][j] + b.v * a.h[i][j] + a.g[i] * b.g[j] + b.g[i] * a.g[j];
  }
  return r;
}

// c a - d b.
Second combination(long double c, const Second& a, long double d, const Second& b) {
  Second r;
  r.v = c * a.v - d * b.v;
  for (int i = 0; i < 3; ++i) {
    r.g[i] = c * a.g[i] - d * b.g[i];
    for (int j = i; j < 3; ++j) r.h[i][j] = c * a.h[i][j] - d * b.h[i][j];
  }
  return r;
}

void accumulate(Second& U, long double C, const Second& V, long double S, const Second& W) {
  U.v += C * V.v + S * W.v;
  for (int i = 0; i < 3; ++i) {
    U.g[i] += C * V.g[i] + S * W.g[i];
    for (int j = i; j < 3; ++j) U.h[i][j] += C * V.h[i][j] + S * W.h[i][j];
  }
}

// r^p with its derivatives: p r^(p-2) x, and p r^(p-2) I + p (p - 2) r^(p-4) x x^T.
Second radius_power(const long double (&x)[3], int p) {
  const long double r2 = x[0] * x[0] + x[1] * x[1] + x[2] * x[2];
  const long double r = std::sqrt(r2);
  Second s;
  s.v = std::pow(r, (long double)p);
  const long double first = p * std::pow(r, (long double)(p - 2));
  const long double second = p * (p - 2) * std::pow(r, (long double)(p - 4));
  for (int i = 0; i < 3; ++i) {
    s.g[i] = first * x[i];
    for (int j = 0; j < 3; ++j) s.h[i][j] = (i == j ? first : 0.0L) + second * x[i] * x[j];
  }
  return s;
}

// The recursion (3) to (8) of the kernel, in long double: U, its gradient and Hessian.
Second extended_potential(const Harmonics& h, const double* position) {
  const long double x[3] = {position[0], position[1], position[2]};
  const Second inv_r2 = radius_power(x, -2), inv_r = radius_power(x, -1);
  Second coordinate[3];
  for (int k = 0; k < 3; ++k) {
    coordinate[k].v = x[k];
    coordinate[k].g[k] = 1;
  }
  const Second xr = times(coordinate[0], inv_r2), yr = times(coordinate[1], inv_r2),
               zr = times(coordinate[2], inv_r2);
  Second U, V = inv_r, W;
  for (int m = 0; m <= h.order; ++m) {
    if (m >= 1) {
      const long double c = m == 1 ? std::sqrt(3.0L) : std::sqrt((2.0L * m + 1) / (2.0L * m));
      const Second Vn = combination(c, times(xr, V), c, times(yr, W));
      const Second Wn = combination(c, times(xr, W), -c, times(yr, V));
      V = Vn;
      W = Wn;
    }
    if (m >= 2) accumulate(U, h.C(m, m), V, h.S(m, m), W);
    Second Vp, Wp, Vc = V, Wc = W;
    for (int n = m + 1; n <= h.degree; ++n) {
      const long double nn = (long double)n * n, mm = (long double)m * m;
      const long double a = std::sqrt((4 * nn - 1) / (nn - mm));
      const long double b = std::sqrt(((2.0L * n + 1) * ((n - 1.0L) * (n - 1.0L) - mm)) / ((2.0L * n - 3) * (nn - mm)));
      const Second Vn = combination(a, times(zr, Vc), b, times(inv_r2, Vp));
      const Second Wn = combination(a, times(zr, Wc), b, times(inv_r2, Wp));
      Vp = Vc;
      Vc = Vn;
      Wp = Wc;
      Wc = Wn;
      if (n >= 2) accumulate(U, h.C(n, m), Vc, h.S(n, m), Wc);
    }
  }
  return U;
}

TEST(SectoralScaling, JacobianAgreesWithTheExtendedPrecisionRecursionAtDegree2190) {
  if (LDBL_MAX_EXP < 16384 || LDBL_MANT_DIG < 64)
    GTEST_SKIP() << "long double has no wider exponent range or precision than double here";
  // Three positions in the band where the unscaled terms underflow, one beside it.
  std::vector<Position> p;
  for (const Position& q : positions())
    if (q.longitude == 37.0 && (q.latitude == 65.0 || q.latitude == 70.0 || q.latitude == 75.0 || q.latitude == 89.0))
      p.push_back(q);
  ASSERT_EQ(p.size(), 4u);
  std::vector<double> J(9 * p.size()), J_reference(9 * p.size());
  for (std::size_t i = 0; i < p.size(); ++i) {
    double f[3];
    acceleration_jacobian(field(), p[i].x, f, &J[9 * i], 3);
    const Second reference = extended_potential(field(), p[i].x);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) J_reference[9 * i + r + 3 * c] = double(reference.h[std::min(r, c)][std::max(r, c)]);
  }
  const double scale = largest_magnitude(J_reference);
  for (std::size_t i = 0; i < J.size(); ++i)
    EXPECT_LE(std::fabs(J[i] - J_reference[i]), 1e-12 * scale) << "latitude " << p[i / 9].latitude << ", element " << i % 9;
}

// Groups of four that mix lanes carried scaled (60 degrees and above) with lanes that never
// are (up to 55 degrees).
TEST(SectoralScaling, FourLanesEqualTheSingleInputFormBitForBitAtDegree2190) {
  const std::vector<Position> p = positions();
  const int groups[][4] = {{0, 20, 4, 40}, {24, 8, 28, 12}, {44, 52, 1, 2}};
  for (const auto& group : groups) {
    LaneVector x;
    for (int l = 0; l < 4; ++l)
      for (int k = 0; k < 3; ++k) x.v[k][l] = p[group[l]].x[k];
    LaneJet<1> U1;
    LaneJet<2> U2;
    LaneJet<3> U3;
    potential_jet1_lanes(field(), x, U1);
    potential_jet2_lanes(field(), x, U2);
    potential_jet3_lanes(field(), x, U3);
    for (int l = 0; l < 4; ++l) {
      const double* q = p[group[l]].x;
      const TaylorJet<1> single1 = potential_jet1(field(), q);
      const TaylorJet<2> single2 = potential_jet2(field(), q);
      const TaylorJet<3> single3 = potential_jet3(field(), q);
      for (int i = 0; i < TaylorJet<1>::size; ++i) EXPECT_TRUE(same_bits(U1.v[i][l], single1[i])) << "lane " << l;
      for (int i = 0; i < TaylorJet<2>::size; ++i) EXPECT_TRUE(same_bits(U2.v[i][l], single2[i])) << "lane " << l;
      for (int i = 0; i < TaylorJet<3>::size; ++i) EXPECT_TRUE(same_bits(U3.v[i][l], single3[i])) << "lane " << l;
    }
  }
}

}  // namespace
}  // namespace kestrine
