// Gravity fields and positions shared by the tests and the benchmarks (with the bit-level
// comparisons of bit_compare.h, which most of their users need as well).
#pragma once

#include <algorithm>
#include <cstdint>

#include <Eigen/Core>

#include "kestrine/harmonics.h"
#include "kestrine/testing/bit_compare.h"

namespace kestrine::testing {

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

// How the coefficients of a made field are sized.
enum class Magnitudes {
  // C20 about -4.8e-4, other terms about 1e-6 / n^2, from row 0 on, S(n, 0) zero: the
  // proportions of a real gravity field.
  EarthLike,
  // Of order 1 / n^2 from degree 2 on (rows 0 and 1 zero), S(n, 0) non-zero as well (the
  // potential multiplies it by zero): every coefficient that is read takes part.
  Decaying,
};

// A field of the given degree and order with every used coefficient non-zero, drawn from
// the stream of `seed`, in `size` x `size` matrices (degree + 1 when `size` is 0); nothing
// above the diagonal.
inline Harmonics make_field(int degree, int order, int size = 0, std::uint64_t seed = 1,
                            Magnitudes magnitudes = Magnitudes::EarthLike) {
  const bool earthLike = magnitudes == Magnitudes::EarthLike;
  const int n = size > 0 ? size : degree + 1;
  Numbers numbers(seed);
  Eigen::MatrixXd C = Eigen::MatrixXd::Zero(n, n);
  Eigen::MatrixXd S = Eigen::MatrixXd::Zero(n, n);
  for (int m = 0; m < n; ++m) {
    for (int d = earthLike ? m : std::max(m, 2); d < n; ++d) {
      const double scale = earthLike ? 1e-6 / (double(d) * d + 1.0) : 1.0 / (double(d) * d);
      C(d, m) = numbers.uniform(-1.0, 1.0) * scale;
      if (m > 0 || !earthLike) S(d, m) = numbers.uniform(-1.0, 1.0) * scale;
    }
  }
  if (earthLike && n > 2) C(2, 0) = -4.84165e-4;
  return Harmonics(std::move(C), std::move(S), degree, order);
}

// The decaying field of degree and order up to `degree` (truncated at `order`).
inline Harmonics random_field(int degree, int order, std::uint64_t seed) {
  return make_field(degree, order, 0, seed, Magnitudes::Decaying);
}

// Degree and order 5 with coefficients of -0, +0 and magnitudes near the bottom of the
// binary64 range, whose products steer the signs of zero results.
inline Harmonics signed_zero_field() {
  Eigen::MatrixXd C = Eigen::MatrixXd::Zero(6, 6), S = Eigen::MatrixXd::Zero(6, 6);
  for (int n = 0; n < 6; ++n)
    for (int m = 0; m < 6; ++m) {
      C(n, m) = (n + m) % 2 ? -0.0 : 1e-300;
      S(n, m) = (n * m) % 3 ? -1e-310 : -0.0;
    }
  return Harmonics(std::move(C), std::move(S), 5, 5);
}

// A position at a radius between 1.05 and 3 reference radii.
inline Eigen::Vector3d make_position(Numbers& numbers) {
  Eigen::Vector3d direction;
  do {
    for (int k = 0; k < 3; ++k) direction[k] = numbers.uniform(-1.0, 1.0);
  } while (direction.norm() < 0.1 || direction.norm() > 1.0);
  return direction.normalized() * numbers.uniform(1.05, 3.0);
}

}  // namespace kestrine::testing
