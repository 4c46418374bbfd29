// Cost per constraint element of the solver batch operations, through the optimiser-side
// driver on one thread and on every core, beside GeographicLib's value-plus-gradient and
// the kernel's single-input evaluations at the same positions. After the runs a summary
// gives each time per element over GeographicLib's at that degree.
//
//   GeographicLib/degree:N             SphericalHarmonic value and gradient, one position
//   KernelValue/degree:N               kernel acceleration() at one position, degree and order N
//   KernelAdjoint/degree:N             kernel adjoint_derivatives() at one position
//   BatchValues/degree:N/threads:T     batch_values over a batch on T threads
//   BatchAdjoint/degree:N/threads:T    values, adjoint gradient, Jacobian and adjoint
//                                      Hessian with the KKT scatter under column locks
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "asset/solver_driver.h"
#include "kestrine/adaptor/models.h"
#include "kestrine/potential.h"
#include "kestrine/testing/fields.h"
#include "kestrine/testing/geographic_peer.h"
#include "least_times.h"

namespace {

using kestrine::Harmonics;
using kestrine::testing::Numbers;

using kestrine::testing::make_field;

constexpr int kDegrees[] = {8, 70};

// Elements over a third as many variables as they use, each variable shared by about
// three elements; every element on its own three constraint rows.
struct Problem {
  Eigen::VectorXd X, L;
  Eigen::MatrixXi inputIndex, multiplierIndex;
};

Problem make_problem(int elements) {
  Numbers numbers(2);
  const int variables = elements;
  Problem p{Eigen::VectorXd(variables), Eigen::VectorXd(3 * elements),
            Eigen::MatrixXi(elements, 3), Eigen::MatrixXi(elements, 3)};
  for (int v = 0; v < variables; ++v) {
    p.X[v] = (numbers.uniform(0.0, 1.0) < 0.5 ? -1.0 : 1.0) * numbers.uniform(0.6, 1.6);
  }
  for (int r = 0; r < p.L.size(); ++r) p.L[r] = numbers.uniform(-1.0, 1.0);
  for (int l = 0; l < elements; ++l) {
    const int first = numbers.below(variables - 2);
    p.inputIndex.row(l) << first, first + 1, first + 2;
    p.multiplierIndex.row(l) << 3 * l, 3 * l + 1, 3 * l + 2;
  }
  return p;
}

// Enough elements per run that thread start-up is small beside the evaluations.
int elements_for(int degree) { return degree <= 8 ? 40000 : 2000; }

int cores() { return int(std::max(1u, std::thread::hardware_concurrency())); }

// The position of element l of a problem.
void position_of(const Problem& p, int l, double* x) {
  for (int k = 0; k < 3; ++k) x[k] = p.X[p.inputIndex(l, k)];
}

void BM_GeographicLib(benchmark::State& state, int degree) {
  const Harmonics field = make_field(degree, degree);
  const kestrine::testing::GeographicPeer peer(field);
  const Problem p = make_problem(1024);
  int l = 0;
  double x[3], g[3];
  for (auto _ : state) {
    position_of(p, l, x);
    benchmark::DoNotOptimize(peer(x, g));
    benchmark::DoNotOptimize(g);
    l = (l + 1) & 1023;
  }
}

void BM_KernelValue(benchmark::State& state, int degree) {
  const Harmonics field = make_field(degree, degree);
  const Problem p = make_problem(1024);
  int l = 0;
  double x[3], fx[3];
  for (auto _ : state) {
    position_of(p, l, x);
    kestrine::acceleration(field, x, fx);
    benchmark::DoNotOptimize(fx);
    l = (l + 1) & 1023;
  }
}

void BM_KernelAdjoint(benchmark::State& state, int degree) {
  const Harmonics field = make_field(degree, degree);
  const Problem p = make_problem(1024);
  const double lambda[3] = {0.3, -0.7, 0.5};
  int l = 0;
  double x[3], f[3], J[9], g[3], H[9];
  for (auto _ : state) {
    position_of(p, l, x);
    kestrine::adjoint_derivatives(field, x, f, J, 3, g, H, 3, lambda);
    benchmark::DoNotOptimize(H);
    l = (l + 1) & 1023;
  }
}

void run_batch(benchmark::State& state, int degree, int threads, ASSET::BatchOperation operation) {
  const kestrine::ConstraintInterface constraint =
      kestrine::ConstraintInterface(make_field(degree, degree));
  const Problem p = make_problem(elements_for(degree));
  ASSET::ConstraintBatch batch(constraint, int(p.X.size()), int(p.L.size()), p.inputIndex,
                               p.multiplierIndex, threads, true, false);
  for (auto _ : state) {
    ASSET::BatchResult result = batch.evaluate(p.X, p.L, operation);
    benchmark::DoNotOptimize(result.FX.data());
  }
  state.SetItemsProcessed(state.iterations() * p.inputIndex.rows());
}

void BM_BatchValues(benchmark::State& state, int degree, int threads) {
  run_batch(state, degree, threads, ASSET::BatchOperation::Values);
}
void BM_BatchAdjoint(benchmark::State& state, int degree, int threads) {
  run_batch(state, degree, threads, ASSET::BatchOperation::ValuesAdjointGradientJacobianHessian);
}

std::string name(const char* kind, int degree, int threads = 0) {
  std::string n = std::string(kind) + "/degree:" + std::to_string(degree);
  return threads > 0 ? n + "/threads:" + std::to_string(threads) : n;
}

void print_ratios(const kestrine::bench::LeastTimes& times) {
  std::printf("\nTime per element over GeographicLib value-plus-gradient at the same degree"
              " (least time of each over its repetitions)\n");
  std::printf("%8s %12s %12s %12s %12s %12s %12s\n", "degree", "kernel value", "batch value",
              "value, all", "kernel adj.", "batch adj.", "adj., all");
  for (int degree : kDegrees) {
    const auto peer = times.find(name("GeographicLib", degree));
    if (peer == times.end()) continue;
    const int elements = elements_for(degree);
    auto ratio = [&](const std::string& key, int per_iteration) {
      const auto t = times.find(key);
      if (t == times.end())
        std::printf(" %12s", "-");
      else
        std::printf(" %12.3f", t->second / per_iteration / peer->second);
    };
    std::printf("%8d", degree);
    ratio(name("KernelValue", degree), 1);
    ratio(name("BatchValues", degree, 1), elements);
    ratio(name("BatchValues", degree, cores()), elements);
    ratio(name("KernelAdjoint", degree), 1);
    ratio(name("BatchAdjoint", degree, 1), elements);
    ratio(name("BatchAdjoint", degree, cores()), elements);
    std::printf("\n");
  }
  std::printf("(\"all\": on %d threads, time per element over one thread's GeographicLib)\n",
              cores());
}

}  // namespace

int main(int argc, char** argv) {
  for (int degree : kDegrees) {
    benchmark::RegisterBenchmark(name("GeographicLib", degree).c_str(), BM_GeographicLib, degree);
    benchmark::RegisterBenchmark(name("KernelValue", degree).c_str(), BM_KernelValue, degree);
    benchmark::RegisterBenchmark(name("KernelAdjoint", degree).c_str(), BM_KernelAdjoint, degree);
    for (int threads : {1, cores()}) {
      benchmark::RegisterBenchmark(name("BatchValues", degree, threads).c_str(), BM_BatchValues,
                                   degree, threads)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(name("BatchAdjoint", degree, threads).c_str(),
                                   BM_BatchAdjoint, degree, threads)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  return kestrine::bench::run_benchmarks(argc, argv, 5, print_ratios);
}
