// Classification of binary64 numbers by their bit pattern (kernel-internal). Reading the
// pattern gives the same answer whatever the floating-point mode and whatever a compiler
// assumes about NaN, which a comparison of values does not promise.
#pragma once

#include <cstdint>
#include <cstring>

#include "kestrine/target.h"

namespace kestrine::detail {
KESTRINE_TARGET_BEGIN

// The pattern of the largest finite magnitude; with the sign bit cleared, every pattern
// above it is an infinity or a NaN.
inline constexpr std::uint64_t kLargestFiniteBits = 0x7FEFFFFFFFFFFFFFull;
inline constexpr std::uint64_t kMagnitudeBits = 0x7FFFFFFFFFFFFFFFull;

inline std::uint64_t bit_pattern(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Zeros of either sign, subnormals and every other finite number pass.
inline bool is_finite(double value) {
  return (bit_pattern(value) & kMagnitudeBits) <= kLargestFiniteBits;
}

// 1 <= bits <= largest finite: positive subnormals pass; zeros of either sign, negative
// numbers, infinities and NaNs fail.
inline bool is_positive_finite(double value) {
  return bit_pattern(value) - 1u < kLargestFiniteBits;
}

KESTRINE_TARGET_END
}  // namespace kestrine::detail
