// The grid on circles of latitude at degree 2190 against GeographicLib's CircularEngine:
// there the sectoral functions near the poles leave the binary64 range while their columns
// still reach terms that count, so the grid has to carry them scaled. (The agreement with
// the point-wise path is shown by the Python tests to degree 360 and by
// sectoral_scaling_test.cpp at 2190.)
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <GeographicLib/Math.hpp>

#include "grid_threads.h"
#include "kestrine/testing/fields.h"
#include "kestrine/testing/geographic_peer.h"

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
    const grid::Circles circles{sin_lat.data(), cos_lat.data(), std::ptrdiff_t(latitudes.size()), radius};
    const grid::Meridians meridians{cos_lon.data(), sin_lon.data(), std::ptrdiff_t(longitudes.size())};
    std::vector<double> U(latitudes.size() * longitudes.size()), a(3 * U.size());
    grid::evaluate(model, grid::Quantity::potential, circles, meridians, false, 2, U.data());
    grid::evaluate(model, grid::Quantity::acceleration, circles, meridians, false, 3, a.data());

    std::vector<double> U_peer(U.size()), a_peer(a.size());
    for (std::size_t i = 0; i < latitudes.size(); ++i) {
      const auto circle = peer.circle(radius * cos_lat[i], radius * sin_lat[i], true);
      for (std::size_t j = 0; j < longitudes.size(); ++j) {
        const std::size_t k = i * longitudes.size() + j;
        U_peer[k] = circle(sin_lon[j], cos_lon[j], a_peer[3 * k], a_peer[3 * k + 1], a_peer[3 * k + 2]);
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

}  // namespace
}  // namespace kestrine
