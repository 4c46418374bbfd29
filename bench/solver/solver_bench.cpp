// Cost per constraint element of the solver batch operations, through the optimiser-side
// driver on one thread and on every core, beside the kernel's single-input evaluations
// they are built on. Items are elements (or single evaluations): compare items_per_second.
//
//   BM_KernelValue/N           kernel value() at one position, degree and order N
//   BM_KernelAdjoint/N         kernel adjoint_derivatives() at one position
//   BM_BatchValues/N/T         batch_values over a batch on T threads
//   BM_BatchAdjoint/N/T        values, adjoint gradient, Jacobian and adjoint Hessian with
//                              the KKT scatter under column locks, on T threads
#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "kestrine/adaptor/models.h"
#include "asset/solver_driver.h"
#include "kestrine/potential.h"
#include "kestrine/testing/fields.h"

namespace {

using kestrine::Harmonics;
using kestrine::testing::Numbers;

using kestrine::testing::make_field;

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

void BM_KernelValue(benchmark::State& state) {
  const Harmonics field = make_field(int(state.range(0)), int(state.range(0)));
  const Problem p = make_problem(1024);
  int l = 0;
  double fx[3];
  for (auto _ : state) {
    const double x[3] = {p.X[p.inputIndex(l, 0)], p.X[p.inputIndex(l, 1)], p.X[p.inputIndex(l, 2)]};
    kestrine::value(field, x, fx);
    benchmark::DoNotOptimize(fx);
    l = (l + 1) & 1023;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_KernelAdjoint(benchmark::State& state) {
  const Harmonics field = make_field(int(state.range(0)), int(state.range(0)));
  const Problem p = make_problem(1024);
  const double lambda[3] = {0.3, -0.7, 0.5};
  int l = 0;
  double f[3], J[9], g[3], H[9];
  for (auto _ : state) {
    const double x[3] = {p.X[p.inputIndex(l, 0)], p.X[p.inputIndex(l, 1)], p.X[p.inputIndex(l, 2)]};
    kestrine::adjoint_derivatives(field, x, f, J, g, H, lambda);
    benchmark::DoNotOptimize(H);
    l = (l + 1) & 1023;
  }
  state.SetItemsProcessed(state.iterations());
}

void run_batch(benchmark::State& state, ASSET::BatchOperation operation) {
  const int degree = int(state.range(0));
  const int threads = int(state.range(1));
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

void BM_BatchValues(benchmark::State& state) { run_batch(state, ASSET::BatchOperation::Values); }
void BM_BatchAdjoint(benchmark::State& state) {
  run_batch(state, ASSET::BatchOperation::ValuesAdjointGradientJacobianHessian);
}

void thread_counts(benchmark::internal::Benchmark* b) {
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  for (const int degree : {8, 70}) {
    b->Args({degree, 1});
    b->Args({degree, cores});
  }
}

BENCHMARK(BM_KernelValue)->Arg(8)->Arg(70);
BENCHMARK(BM_KernelAdjoint)->Arg(8)->Arg(70);
BENCHMARK(BM_BatchValues)->Apply(thread_counts)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BatchAdjoint)->Apply(thread_counts)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
