// GeographicLib's CircularEngine (value plus gradient) over a grid: one circle per latitude,
// evaluated at every longitude. The peer that compare.py times the grid evaluation against,
// in the same run.
//
//   circular_engine_grid IN OUT REPEATS
//
// IN holds int32 degree, order, latitudes, longitudes, then C and S ((degree + 1)^2
// numbers each, row-major), the radius (reference radii), the latitudes and the
// longitudes (degrees), all binary64. The grid runs REPEATS times; the best time of a whole
// grid (s) goes to stdout, and the potential and gradient of the last pass (latitudes x
// longitudes x 4 numbers) to OUT.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include <Eigen/Core>
#include <GeographicLib/Math.hpp>

#include "binary_input.h"
#include "kestrine/harmonics.h"
#include "kestrine/testing/geographic_peer.h"

using kestrine::bench::read;
using kestrine::bench::read_matrix;
using kestrine::bench::read_numbers;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: circular_engine_grid IN OUT REPEATS\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const auto degree = read<std::int32_t>(in), order = read<std::int32_t>(in);
  const auto nlat = read<std::int32_t>(in), nlon = read<std::int32_t>(in);
  Eigen::MatrixXd C = read_matrix(in, degree + 1), S = read_matrix(in, degree + 1);
  const double radius = read<double>(in);
  const std::vector<double> latitudes = read_numbers(in, nlat), longitudes = read_numbers(in, nlon);

  const kestrine::Harmonics model(std::move(C), std::move(S), degree, order);
  const kestrine::testing::GeographicPeer peer(model);
  std::vector<double> cos_lon(nlon), sin_lon(nlon);
  for (std::int32_t j = 0; j < nlon; ++j) GeographicLib::Math::sincosd(longitudes[j], sin_lon[j], cos_lon[j]);
  std::vector<double> results(4 * std::size_t(nlat) * nlon);
  double best = 1e300;
  for (int repeat = 0; repeat < std::atoi(argv[3]); ++repeat) {
    const auto start = std::chrono::steady_clock::now();
    for (std::int32_t i = 0; i < nlat; ++i) {
      double s, c;
      GeographicLib::Math::sincosd(latitudes[i], s, c);
      const GeographicLib::CircularEngine circle = peer.circle(radius * c, radius * s, true);
      double* out = &results[4 * std::size_t(i) * nlon];
      for (std::int32_t j = 0; j < nlon; ++j)
        out[4 * j] = circle(sin_lon[j], cos_lon[j], out[4 * j + 1], out[4 * j + 2], out[4 * j + 3]);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count());
  }
  std::ofstream(argv[2], std::ios::binary)
      .write(reinterpret_cast<const char*>(results.data()), results.size() * sizeof(double));
  std::printf("%.6f\n", best);
  return 0;
}
