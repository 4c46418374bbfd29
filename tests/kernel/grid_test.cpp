// The grid on circles of latitude at degree 2190 against GeographicLib's CircularEngine:
// there the sectoral functions near the poles leave the binary64 range while their columns
// still reach terms that count, so the grid has to carry them scaled. (The agreement with
// the point-wise path is shown by the Python tests to degree 360 and by
// sectoral_scaling_test.cpp at 2190.)
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include <GeographicLib/Math.hpp>
#include <gtest/gtest.h>

#include "grid_threads.h"
#include "kestrine/testing/fields.h"
#include "kestrine/testing/geographic_peer.h"
#include "recursion/recursion_factors.h"

namespace kestrine {
namespace {

TEST(GridTest, DegreeTwentyOneNinetyAgreesWithCircularEngine) {
  const Harmonics model = testing::make_field(2190, 2190);
  const testing::GeographicPeer peer(model);
  // 75 and 62 degrees are where unscaled sectoral values lose terms of order one.
  const std::vector<double> latitudes{90.0, 89.99, 75.0, 62.0, 45.0, 0.0, -37.5, -90.0};
  const std::vector<double> longitudes{-180.0, 0.0, 33.0, 200.0};
  std::vector<double> sin_lat(latitudes.size()), cos_lat(latitudes.size());
  std::vector<double> cos_lon(longitudes.size()), sin_lon(longitudes.size());
  for (std::size_t i = 0; i < latitudes.size(); ++i)
    GeographicLib::Math::sincosd(latitudes[i], sin_lat[i], cos_lat[i]);
  for (std::size_t j = 0; j < longitudes.size(); ++j)
    GeographicLib::Math::sincosd(longitudes[j], sin_lon[j], cos_lon[j]);

  for (const double radius : {1.0, 1.02}) {
    const grid::Circles circles{sin_lat.data(), cos_lat.data(), std::ptrdiff_t(latitudes.size()),
                                radius};
    const grid::Meridians meridians{cos_lon.data(), sin_lon.data(),
                                    std::ptrdiff_t(longitudes.size())};
    std::vector<double> U(latitudes.size() * longitudes.size()), a(3 * U.size());
    grid::evaluate(model, grid::Quantity::potential, circles, meridians, false, 2, U.data());
    grid::evaluate(model, grid::Quantity::acceleration, circles, meridians, false, 3, a.data());

    std::vector<double> U_peer(U.size()), a_peer(a.size());
    for (std::size_t i = 0; i < latitudes.size(); ++i) {
      const auto circle = peer.circle(radius * cos_lat[i], radius * sin_lat[i], true);
      for (std::size_t j = 0; j < longitudes.size(); ++j) {
        const std::size_t k = i * longitudes.size() + j;
        U_peer[k] =
            circle(sin_lon[j], cos_lon[j], a_peer[3 * k], a_peer[3 * k + 1], a_peer[3 * k + 2]);
      }
    }
    for (const auto& [mine, theirs] : {std::pair{&U, &U_peer}, std::pair{&a, &a_peer}}) {
      double largest = 0.0, difference = 0.0;
      for (std::size_t k = 0; k < mine->size(); ++k) {
        largest = std::max(largest, std::fabs((*theirs)[k]));
        difference = std::max(difference, std::fabs((*mine)[k] - (*theirs)[k]));
      }
      EXPECT_LE(difference, 1e-12 * largest) << "radius " << radius;
    }
  }
}

// Circles at radii of their own: each latitude's numbers, by either route's kernel parts, are
// those of the one-sphere grid at its radius, bit for bit.
TEST(GridTest, EachCircleAtItsRadiusIsItsSpheresLatitude) {
  const Harmonics model = testing::make_field(60, 50);
  const std::vector<double> latitudes{90.0, 71.0, 45.0, 0.0, -12.5, -90.0};
  const std::vector<double> radii{1.0, 1.001, 1.2, 1.0034, 0.99, 3.0};
  const std::vector<double> longitudes{-180.0, 0.0, 33.0, 200.0, 271.0};
  std::vector<double> sin_lat(latitudes.size()), cos_lat(latitudes.size());
  std::vector<double> cos_lon(longitudes.size()), sin_lon(longitudes.size());
  for (std::size_t i = 0; i < latitudes.size(); ++i)
    GeographicLib::Math::sincosd(latitudes[i], sin_lat[i], cos_lat[i]);
  for (std::size_t j = 0; j < longitudes.size(); ++j)
    GeographicLib::Math::sincosd(longitudes[j], sin_lon[j], cos_lon[j]);
  const std::ptrdiff_t count = std::ptrdiff_t(latitudes.size());
  const grid::Meridians meridians{cos_lon.data(), sin_lon.data(),
                                  std::ptrdiff_t(longitudes.size())};
  const grid::Circles own{sin_lat.data(), cos_lat.data(), count, 0.0, radii.data()};
  for (const grid::Quantity quantity : {grid::Quantity::potential, grid::Quantity::acceleration}) {
    const std::size_t row = longitudes.size() * (quantity == grid::Quantity::potential ? 1 : 3);
    const std::size_t sums_row = std::size_t(model.order + 1) * grid::order_sum_width(quantity);
    std::vector<double> values(count * row), sums(count * sums_row);
    grid::evaluate(model, quantity, own, meridians, true, 2, values.data());
    grid::order_sums(model, quantity, own, 2, sums.data());
    for (std::ptrdiff_t i = 0; i < count; ++i) {
      const grid::Circles sphere{sin_lat.data(), cos_lat.data(), count, radii[i]};
      std::vector<double> sphere_values(count * row), sphere_sums(count * sums_row);
      grid::evaluate(model, quantity, sphere, meridians, true, 1, sphere_values.data());
      grid::order_sums(model, quantity, sphere, 1, sphere_sums.data());
      EXPECT_EQ(std::memcmp(values.data() + i * row, sphere_values.data() + i * row,
                            row * sizeof(double)),
                0)
          << i;
      EXPECT_EQ(std::memcmp(sums.data() + i * sums_row, sphere_sums.data() + i * sums_row,
                            sums_row * sizeof(double)),
                0)
          << i;
    }
  }
}

// The order sums of one latitude written out one column at a time, without the scaling of
// small sectoral values (the latitudes below need none): equations (3) to (5) of grid.cpp,
// each operation in the order of its one-column form, so that every faster form of the
// order sums is held to it bit for bit.
std::vector<double> reference_order_sums(const Harmonics& model, bool acceleration, double t,
                                         double u, double radius) {
  const int width = acceleration ? 6 : 2;
  std::vector<double> w(model.degree + 1), v(model.degree + 1), out((model.order + 1) * width);
  for (int n = 0; n <= model.degree; ++n) {
    w[n] = std::pow(1.0 / radius, n + 1.0);
    v[n] = (n + 1.0) * w[n];
  }
  double x_mm = 1.0;
  for (int m = 0; m <= model.order; ++m) {
    if (m >= 1) x_mm *= model.factors->sectoral(m) * (m >= 2 ? u : 1.0);
    const double k = m == 0 ? u : u * u;
    const detail::ColumnFactors* f = model.factors->column(m);
    double xc = 0, xs = 0, rc = 0, rs = 0, dc = 0, ds = 0;
    double x1 = x_mm, x2 = 0.0, d1 = 0.0, d2 = 0.0;
    for (int n = m; n <= model.degree; ++n) {
      if (n > m) {
        const double a = f[n - m - 1].a, b = f[n - m - 1].b;
        const double x = (a * t) * x1 - b * x2;
        const double d = a * (k * x1 + t * d1) - b * d2;
        d2 = d1;
        d1 = d;
        x2 = x1;
        x1 = x;
      }
      if (n < 2) continue;
      const double wx = w[n] * x1, vx = v[n] * x1, wd = w[n] * d1;
      xc += model.C(n, m) * wx;
      xs += model.S(n, m) * wx;
      rc += model.C(n, m) * vx;
      rs += model.S(n, m) * vx;
      dc += model.C(n, m) * wd;
      ds += model.S(n, m) * wd;
    }
    const double s = m == 0 ? 1.0 : u;
    double* o = out.data() + m * width;
    if (acceleration) {
      const double sums[6] = {s * rc, s * rs, dc - m * t * xc, ds - m * t * xs, m * xs, -m * xc};
      std::copy(sums, sums + 6, o);
    } else {
      o[0] = s * xc;
      o[1] = s * xs;
    }
  }
  return out;
}

TEST(GridTest, OrderSumsAreTheOneColumnFormsBitForBit) {
  // Orders 0 .. 121 (groups of four, and two left over) and order 7 (one group and three).
  for (const auto& [degree, order] : {std::pair{121, 121}, std::pair{40, 7}}) {
    const Harmonics model = testing::make_field(degree, order);
    // Below 2^-300 nowhere but at the poles, where the sectoral values of order 2 on are 0.
    const std::vector<double> latitudes{90.0, 74.0, 45.0, 3.0, 0.0, -31.0, -70.0, -90.0};
    std::vector<double> sin_lat(latitudes.size()), cos_lat(latitudes.size());
    for (std::size_t i = 0; i < latitudes.size(); ++i)
      GeographicLib::Math::sincosd(latitudes[i], sin_lat[i], cos_lat[i]);
    const grid::Circles circles{sin_lat.data(), cos_lat.data(), std::ptrdiff_t(latitudes.size()),
                                1.03};
    for (const grid::Quantity quantity :
         {grid::Quantity::potential, grid::Quantity::acceleration}) {
      const bool acceleration = quantity == grid::Quantity::acceleration;
      const std::size_t row = std::size_t(order + 1) * grid::order_sum_width(quantity);
      std::vector<double> sums(latitudes.size() * row);
      grid::order_sums(model, quantity, circles, 1, sums.data());
      for (std::size_t i = 0; i < latitudes.size(); ++i) {
        const std::vector<double> reference =
            reference_order_sums(model, acceleration, sin_lat[i], cos_lat[i], 1.03);
        EXPECT_EQ(std::memcmp(sums.data() + i * row, reference.data(), row * sizeof(double)), 0)
            << degree << " " << latitudes[i] << " " << acceleration;
      }
    }
  }
}

}  // namespace
}  // namespace kestrine
