// Bit-for-bit comparison of binary64 results. bits() gives the exact patterns (signs of
// zero and NaN payloads included); same_bits() lets any NaN equal any NaN (which NaN an
// operation returns depends on the instruction's operand order, not on the arithmetic).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <Eigen/Core>

#include "kestrine/taylor_jet.h"

namespace kestrine::testing {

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

// Equal bit patterns, except that any NaN equals any NaN.
inline bool same_bits(double a, double b) {
  return (std::isnan(a) && std::isnan(b)) || bits(a) == bits(b);
}

inline ::testing::AssertionResult same_bits(const double* actual, const double* expected,
                                            int count) {
  for (int i = 0; i < count; ++i)
    if (!same_bits(actual[i], expected[i]))
      return ::testing::AssertionFailure() << "element " << i << ": " << actual[i] << " ("
                                           << std::hexfloat << actual[i] << ") instead of "
                                           << expected[i] << std::defaultfloat;
  return ::testing::AssertionSuccess();
}

template <int K>
::testing::AssertionResult same_bits(const TaylorJet<K>& actual, const TaylorJet<K>& expected) {
  return same_bits(actual.v, expected.v, TaylorJet<K>::size);
}

}  // namespace kestrine::testing
