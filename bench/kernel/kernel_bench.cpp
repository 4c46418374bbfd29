// The kernel's single-input and four-lane evaluations beside GeographicLib's
// value-plus-gradient (SphericalHarmonic, full normalisation) on the same field, at several
// degrees. After the runs a summary gives each evaluation's time per position over
// GeographicLib's at that degree.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "kestrine/potential.h"
#include "least_times.h"
#include "kestrine/testing/fields.h"
#include "kestrine/testing/geographic_peer.h"

namespace {

using kestrine::Harmonics;
using kestrine::testing::GeographicPeer;

constexpr int kDegrees[] = {4, 8, 20, 70, 360};

// A few positions between 1.05 and 3 reference radii, cycled through so that no single
// point's branch history is learned.
constexpr double kPositions[][3] = {
    {0.61, -0.83, 0.42}, {1.9, 0.7, -1.3}, {-0.2, 1.1, 0.35}, {2.1, -1.4, 1.6},
};
constexpr int kPositionCount = sizeof(kPositions) / sizeof(kPositions[0]);

struct Field {
  explicit Field(int degree)
      : model(kestrine::testing::random_field(degree, degree, 1000 + degree)), peer(model) {}
  Harmonics model;
  GeographicPeer peer;
};

Field& field(int degree) {
  static std::map<int, std::unique_ptr<Field>> fields;
  auto& slot = fields[degree];
  if (!slot) slot = std::make_unique<Field>(degree);
  return *slot;
}

void BM_GeographicLib(benchmark::State& state, int degree) {
  const GeographicPeer& peer = field(degree).peer;
  double g[3];
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(peer(kPositions[i], g));
    benchmark::DoNotOptimize(g);
    i = (i + 1) % kPositionCount;
  }
}

void BM_Value(benchmark::State& state, int degree) {
  const Harmonics& model = field(degree).model;
  double f[3];
  int i = 0;
  for (auto _ : state) {
    kestrine::acceleration(model, kPositions[i], f);
    benchmark::DoNotOptimize(f);
    i = (i + 1) % kPositionCount;
  }
}

void BM_Jacobian(benchmark::State& state, int degree) {
  const Harmonics& model = field(degree).model;
  double f[3], J[9];
  int i = 0;
  for (auto _ : state) {
    kestrine::acceleration_jacobian(model, kPositions[i], f, J, 3);
    benchmark::DoNotOptimize(f);
    benchmark::DoNotOptimize(J);
    i = (i + 1) % kPositionCount;
  }
}

void BM_Adjoint(benchmark::State& state, int degree) {
  const Harmonics& model = field(degree).model;
  const double lambda[3] = {0.3, -1.2, 0.7};
  double f[3], J[9], g[3], H[9];
  int i = 0;
  for (auto _ : state) {
    kestrine::adjoint_derivatives(model, kPositions[i], f, J, 3, g, H, 3, lambda);
    benchmark::DoNotOptimize(f);
    benchmark::DoNotOptimize(J);
    benchmark::DoNotOptimize(g);
    benchmark::DoNotOptimize(H);
    i = (i + 1) % kPositionCount;
  }
}

// The four-lane forms over the same positions, four at a time; time per position.
kestrine::LaneVector lanes_from(int first) {
  kestrine::LaneVector x;
  for (int l = 0; l < 4; ++l)
    for (int k = 0; k < 3; ++k) x.v[k][l] = kPositions[(first + l) % kPositionCount][k];
  return x;
}

void BM_ValueLanes(benchmark::State& state, int degree) {
  const Harmonics& model = field(degree).model;
  const kestrine::LaneVector x[2] = {lanes_from(0), lanes_from(1)};
  kestrine::LaneVector f;
  int i = 0;
  for (auto _ : state) {
    kestrine::acceleration_lanes(model, x[i], f);
    benchmark::DoNotOptimize(f);
    i ^= 1;
  }
  state.SetItemsProcessed(4 * state.iterations());
}

void BM_JacobianLanes(benchmark::State& state, int degree) {
  const Harmonics& model = field(degree).model;
  const kestrine::LaneVector x[2] = {lanes_from(0), lanes_from(1)};
  kestrine::LaneVector f;
  kestrine::LaneMatrix J;
  int i = 0;
  for (auto _ : state) {
    kestrine::acceleration_jacobian_lanes(model, x[i], f, J);
    benchmark::DoNotOptimize(f);
    benchmark::DoNotOptimize(J);
    i ^= 1;
  }
  state.SetItemsProcessed(4 * state.iterations());
}

void BM_AdjointLanes(benchmark::State& state, int degree) {
  const Harmonics& model = field(degree).model;
  const kestrine::LaneVector x[2] = {lanes_from(0), lanes_from(1)};
  const kestrine::LaneVector lambda = lanes_from(2);
  kestrine::LaneVector f, g;
  kestrine::LaneMatrix J, H;
  int i = 0;
  for (auto _ : state) {
    kestrine::adjoint_derivatives_lanes(model, x[i], f, J, g, H, lambda);
    benchmark::DoNotOptimize(f);
    benchmark::DoNotOptimize(J);
    benchmark::DoNotOptimize(g);
    benchmark::DoNotOptimize(H);
    i ^= 1;
  }
  state.SetItemsProcessed(4 * state.iterations());
}

std::string name(const char* kind, int degree) {
  return std::string(kind) + "/degree:" + std::to_string(degree);
}

struct Kind {
  const char* name;
  const char* heading;
  int positions;  // per call
};
constexpr Kind kKinds[] = {
    {"Value", "value", 1},         {"Jacobian", "jacobian", 1},
    {"Adjoint", "adjoint", 1},     {"ValueLanes", "value/4", 4},
    {"JacobianLanes", "jacob/4", 4}, {"AdjointLanes", "adjoint/4", 4},
};

void print_ratios(const kestrine::bench::LeastTimes& times) {
  std::printf("\nTime per position over GeographicLib value-plus-gradient at the same degree"
              " (least time of each over its repetitions; /4: the four-lane form)\n");
  std::printf("%8s", "degree");
  for (const Kind& kind : kKinds) std::printf(" %10s", kind.heading);
  std::printf("\n");
  for (int degree : kDegrees) {
    const auto peer = times.find(name("GeographicLib", degree));
    if (peer == times.end()) continue;
    std::printf("%8d", degree);
    for (const Kind& kind : kKinds) {
      const auto t = times.find(name(kind.name, degree));
      if (t == times.end())
        std::printf(" %10s", "-");
      else
        std::printf(" %10.3f", t->second / kind.positions / peer->second);
    }
    std::printf("\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int degree : kDegrees) {
    benchmark::RegisterBenchmark(name("GeographicLib", degree).c_str(), BM_GeographicLib,
                                 degree);
    benchmark::RegisterBenchmark(name("Value", degree).c_str(), BM_Value, degree);
    benchmark::RegisterBenchmark(name("Jacobian", degree).c_str(), BM_Jacobian, degree);
    benchmark::RegisterBenchmark(name("Adjoint", degree).c_str(), BM_Adjoint, degree);
    benchmark::RegisterBenchmark(name("ValueLanes", degree).c_str(), BM_ValueLanes, degree);
    benchmark::RegisterBenchmark(name("JacobianLanes", degree).c_str(), BM_JacobianLanes,
                                 degree);
    benchmark::RegisterBenchmark(name("AdjointLanes", degree).c_str(), BM_AdjointLanes, degree);
  }
  return kestrine::bench::run_benchmarks(argc, argv, 10, print_ratios);
}
