// The kernel's value on a field and positions given in a file, timed for the comparison
// with heyoka (bench/heyoka/compare): the four-lane value and value + Jacobian over all
// positions, four at a time, and the single-input value one at a time.
//
//   field_timing FILE [benchmark flags]
//
// FILE: int32 degree, int32 order, int32 position count P (a multiple of 4), then C and S
// as (degree + 1) x (degree + 1) column-major binary64 matrices, then the positions as
// three rows of P binary64 numbers (all x, all y, all z). Prints the least time per
// position of each form and, in hexadecimal, the accelerations and their Jacobians at the
// first four positions.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "binary_input.h"
#include "kestrine/harmonics.h"
#include "kestrine/potential.h"
#include "least_times.h"

namespace {

using kestrine::bench::read;
using kestrine::bench::read_numbers;

struct Input {
  kestrine::Harmonics model;
  std::vector<kestrine::LaneVector> groups;
  int positions;
};

Input read_input(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot open ") + path);
  const auto degree = read<std::int32_t>(in), order = read<std::int32_t>(in);
  const auto positions = read<std::int32_t>(in);
  if (positions <= 0 || positions % 4 != 0) throw std::runtime_error("position count");
  Eigen::MatrixXd C(degree + 1, degree + 1), S(degree + 1, degree + 1);
  for (Eigen::MatrixXd* A : {&C, &S})
    for (Eigen::Index i = 0; i < A->size(); ++i) A->data()[i] = read<double>(in);
  const std::vector<double> xyz = read_numbers(in, 3 * std::size_t(positions));
  std::vector<kestrine::LaneVector> groups(positions / 4);
  for (int p = 0; p < positions; ++p)
    for (int k = 0; k < 3; ++k) groups[p / 4].v[k][p % 4] = xyz[std::size_t(k) * positions + p];
  return Input{kestrine::Harmonics(std::move(C), std::move(S), degree, order), std::move(groups),
               positions};
}

const Input* input = nullptr;

void BM_ValueLanes(benchmark::State& state) {
  kestrine::LaneVector f;
  for (auto _ : state) {
    for (const kestrine::LaneVector& x : input->groups) {
      kestrine::acceleration_lanes(input->model, x, f);
      benchmark::DoNotOptimize(f);
    }
  }
}

void BM_ValueJacobianLanes(benchmark::State& state) {
  kestrine::LaneVector f;
  kestrine::LaneMatrix j;
  for (auto _ : state) {
    for (const kestrine::LaneVector& x : input->groups) {
      kestrine::acceleration_jacobian_lanes(input->model, x, f, j);
      benchmark::DoNotOptimize(f);
      benchmark::DoNotOptimize(j);
    }
  }
}

void BM_Value(benchmark::State& state) {
  double f[3];
  for (auto _ : state) {
    for (const kestrine::LaneVector& x : input->groups)
      for (int l = 0; l < 4; ++l) {
        const double p[3] = {x.v[0][l], x.v[1][l], x.v[2][l]};
        kestrine::acceleration(input->model, p, f);
        benchmark::DoNotOptimize(f);
      }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: field_timing FILE [benchmark flags]\n");
    return 2;
  }
  const Input data = read_input(argv[1]);
  input = &data;
  benchmark::RegisterBenchmark("ValueLanes", BM_ValueLanes);
  benchmark::RegisterBenchmark("ValueJacobianLanes", BM_ValueJacobianLanes);
  benchmark::RegisterBenchmark("Value", BM_Value);
  argv[1] = argv[0];
  return kestrine::bench::run_benchmarks(argc - 1, argv + 1, 5, [&](const auto& times) {
    std::printf("per-position ns: four-lane %.3f single %.3f jacobian four-lane %.3f\n",
                times.at("ValueLanes") / data.positions, times.at("Value") / data.positions,
                times.at("ValueJacobianLanes") / data.positions);
    kestrine::LaneVector f;
    kestrine::LaneMatrix j;
    kestrine::acceleration_jacobian_lanes(data.model, data.groups[0], f, j);
    for (int l = 0; l < 4; ++l) {
      std::printf("acceleration %d %a %a %a\n", l, f.v[0][l], f.v[1][l], f.v[2][l]);
      std::printf("jacobian %d", l);
      for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k) std::printf(" %a", j.v[i + 3 * k][l]);
      std::printf("\n");
    }
  });
}
