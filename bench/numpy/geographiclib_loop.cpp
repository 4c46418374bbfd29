// GeographicLib's SphericalHarmonic (value plus gradient) in a C++ loop over a batch of
// positions: the peer that compare.py times the numpy binding against, in the same run.
//
//   geographiclib_loop IN OUT REPEATS
//
// IN holds int32 degree, order, count, then C and S ((degree + 1)^2 numbers each,
// row-major) and count x 3 positions, all binary64 in field units. The loop over all
// positions runs REPEATS times; the best time per position (ns) goes to stdout, and the
// potential and gradient of the last pass (count x 4 numbers) to OUT.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include <Eigen/Core>

#include "binary_input.h"
#include "kestrine/harmonics.h"
#include "kestrine/testing/geographic_peer.h"

using kestrine::bench::read;
using kestrine::bench::read_matrix;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: geographiclib_loop IN OUT REPEATS\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const auto degree = read<std::int32_t>(in), order = read<std::int32_t>(in);
  const auto count = read<std::int32_t>(in);
  Eigen::MatrixXd C = read_matrix(in, degree + 1), S = read_matrix(in, degree + 1);
  std::vector<double> positions(3 * static_cast<std::size_t>(count));
  for (double& p : positions) p = read<double>(in);

  const kestrine::Harmonics model(std::move(C), std::move(S), degree, order);
  const kestrine::testing::GeographicPeer peer(model);
  std::vector<double> results(4 * static_cast<std::size_t>(count));
  double best = 1e300;
  for (int repeat = 0; repeat < std::atoi(argv[3]); ++repeat) {
    const auto start = std::chrono::steady_clock::now();
    for (std::int32_t i = 0; i < count; ++i)
      results[4 * i] = peer(&positions[3 * i], &results[4 * i + 1]);
    const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
    best = std::min(best, elapsed.count() / count);
  }
  std::ofstream(argv[2], std::ios::binary)
      .write(reinterpret_cast<const char*>(results.data()), results.size() * sizeof(double));
  std::printf("%.3f\n", best);
  return 0;
}
