// Bit-for-bit comparison of binary64 results. Signs of zero count; any NaN equals any NaN
// (which NaN an operation returns depends on the instruction's operand order, not on the
// arithmetic).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "kestrine/taylor_jet.h"

namespace kestrine::testing {

inline bool same_bits(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  std::uint64_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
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
