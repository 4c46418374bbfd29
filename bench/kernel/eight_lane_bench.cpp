// The potential jets of eight positions side by side (AVX-512F) beside those of four, per
// order of jet (value, Jacobian, adjoint), in one process built for AVX-512F. Items are
// positions, so the items-per-second columns compare directly: eight-lane over four-lane
// is the gain of the wider registers.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "kestrine/potential.h"
#include "kestrine/testing/fields.h"

namespace {

using kestrine::Harmonics;
using kestrine::LaneJet;

constexpr int kDegrees[] = {8, 20, 70};

const Harmonics& field(int degree) {
  static const Harmonics fields[] = {kestrine::testing::random_field(8, 8, 1008),
                                     kestrine::testing::random_field(20, 20, 1020),
                                     kestrine::testing::random_field(70, 70, 1070)};
  return fields[degree == 8 ? 0 : degree == 20 ? 1 : 2];
}

// Positions between about 1.05 and 3 reference radii.
constexpr double kPositions[8][3] = {
    {0.61, -0.83, 0.42}, {1.9, 0.7, -1.3}, {-0.2, 1.1, 0.35}, {2.1, -1.4, 1.6},
    {-1.2, -0.9, 0.8},   {0.3, 2.2, -0.4}, {1.4, 0.2, 1.1},   {-0.7, 0.5, -1.9},
};

struct alignas(64) Positions {
  double v[3][8];
  Positions() {
    for (int l = 0; l < 8; ++l)
      for (int k = 0; k < 3; ++k) v[k][l] = kPositions[l][k];
  }
};

template <int K>
void BM_FourLanes(benchmark::State& state, int degree) {
  const Harmonics& model = field(degree);
  alignas(32) double x[3][4];
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < 4; ++l) x[k][l] = kPositions[l][k];
  LaneJet<K> U;
  for (auto _ : state) {
    if constexpr (K == 1) kestrine::potential_jet1_lanes(model, {x}, U);
    if constexpr (K == 2) kestrine::potential_jet2_lanes(model, {x}, U);
    if constexpr (K == 3) kestrine::potential_jet3_lanes(model, {x}, U);
    benchmark::DoNotOptimize(U);
  }
  state.SetItemsProcessed(4 * state.iterations());
}

template <int K>
void BM_EightLanes(benchmark::State& state, int degree) {
  const Harmonics& model = field(degree);
  const Positions x;
  LaneJet<K, 8> U;
  for (auto _ : state) {
    if constexpr (K == 1) kestrine::potential_jet1_lanes(model, {x.v}, U);
    if constexpr (K == 2) kestrine::potential_jet2_lanes(model, {x.v}, U);
    if constexpr (K == 3) kestrine::potential_jet3_lanes(model, {x.v}, U);
    benchmark::DoNotOptimize(U);
  }
  state.SetItemsProcessed(8 * state.iterations());
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (!__builtin_cpu_supports("avx512f")) {
    std::fprintf(stderr, "this CPU has no AVX-512F\n");
    return 0;
  }
  for (int degree : kDegrees) {
    const std::string d = "/degree:" + std::to_string(degree);
    benchmark::RegisterBenchmark(("Jet1FourLanes" + d).c_str(), BM_FourLanes<1>, degree);
    benchmark::RegisterBenchmark(("Jet1EightLanes" + d).c_str(), BM_EightLanes<1>, degree);
    benchmark::RegisterBenchmark(("Jet2FourLanes" + d).c_str(), BM_FourLanes<2>, degree);
    benchmark::RegisterBenchmark(("Jet2EightLanes" + d).c_str(), BM_EightLanes<2>, degree);
    benchmark::RegisterBenchmark(("Jet3FourLanes" + d).c_str(), BM_FourLanes<3>, degree);
    benchmark::RegisterBenchmark(("Jet3EightLanes" + d).c_str(), BM_EightLanes<3>, degree);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
