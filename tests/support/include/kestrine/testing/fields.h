// Gravity fields, positions and bit patterns shared by the tests and the benchmarks.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <Eigen/Core>

#include "kestrine/harmonics.h"

namespace kestrine::testing {

// Random coefficients of degree and order up to `degree`, decaying like 1 / n^2 as real
// gravity fields roughly do. Rows 0 and 1 and everything above the diagonal stay zero;
// S(n, 0) is random too (the potential multiplies it by zero).
inline Harmonics random_field(int degree, int order, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  Eigen::MatrixXd C = Eigen::MatrixXd::Zero(degree + 1, degree + 1);
  Eigen::MatrixXd S = Eigen::MatrixXd::Zero(degree + 1, degree + 1);
  for (int m = 0; m <= degree; ++m)
    for (int n = std::max(m, 2); n <= degree; ++n) {
      C(n, m) = uniform(rng) / (double(n) * n);
      S(n, m) = uniform(rng) / (double(n) * n);
    }
  return Harmonics(std::move(C), std::move(S), degree, order);
}

// A reproducible stream of doubles in [lo, hi) (64-bit linear congruential generator, top
// 53 bits), the same on every platform and standard library.
class Numbers {
 public:
  explicit Numbers(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  double uniform(double lo, double hi) {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    return lo + (hi - lo) * (double(state_ >> 11) * 0x1.0p-53);
  }
  int below(int n) { return int(uniform(0.0, 1.0) * n); }

 private:
  std::uint64_t state_;
};

// A field of the given degree and order with Earth-like magnitudes (C20 about -4.8e-4,
// other terms about 1e-6 / n^2), every used coefficient non-zero, and `size` x `size`
// matrices (degree + 1 when `size` is 0).
inline Harmonics make_field(int degree, int order, int size = 0, std::uint64_t seed = 1) {
  const int n = size > 0 ? size : degree + 1;
  Numbers numbers(seed);
  Eigen::MatrixXd C = Eigen::MatrixXd::Zero(n, n);
  Eigen::MatrixXd S = Eigen::MatrixXd::Zero(n, n);
  for (int m = 0; m < n; ++m) {
    for (int d = m; d < n; ++d) {
      const double scale = 1e-6 / (double(d) * d + 1.0);
      C(d, m) = numbers.uniform(-1.0, 1.0) * scale;
      if (m > 0) S(d, m) = numbers.uniform(-1.0, 1.0) * scale;
    }
  }
  if (n > 2) C(2, 0) = -4.84165e-4;
  return Harmonics(std::move(C), std::move(S), degree, order);
}

// A position at a radius between 1.05 and 3 reference radii.
inline Eigen::Vector3d make_position(Numbers& numbers) {
  Eigen::Vector3d direction;
  do {
    for (int k = 0; k < 3; ++k) direction[k] = numbers.uniform(-1.0, 1.0);
  } while (direction.norm() < 0.1 || direction.norm() > 1.0);
  return direction.normalized() * numbers.uniform(1.05, 3.0);
}

inline std::uint64_t bits(double value) {
  std::uint64_t pattern;
  std::memcpy(&pattern, &value, sizeof pattern);
  return pattern;
}

// The bit patterns of a run of doubles: equal vectors mean equal numbers, signs of zero
// and NaN payloads included.
inline std::vector<std::uint64_t> bits(const double* values, std::size_t n) {
  std::vector<std::uint64_t> patterns(n);
  for (std::size_t i = 0; i < n; ++i) patterns[i] = bits(values[i]);
  return patterns;
}

template <class Derived>
std::vector<std::uint64_t> bits(const Eigen::DenseBase<Derived>& values) {
  std::vector<std::uint64_t> patterns;
  for (Eigen::Index j = 0; j < values.cols(); ++j)
    for (Eigen::Index i = 0; i < values.rows(); ++i) patterns.push_back(bits(values(i, j)));
  return patterns;
}

}  // namespace kestrine::testing
