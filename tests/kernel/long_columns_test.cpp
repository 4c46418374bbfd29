// Columns longer than the evaluation keeps side by side, against the step-by-step
// recursion: the single-input value runs two columns at a time and keeps a bounded number
// of steps of the second one, which then goes on alone.
#include <gtest/gtest.h>

#include <array>

#include "kestrine/potential.h"
#include "kestrine/testing/bit_compare.h"
#include "kestrine/testing/fields.h"
#include "reference_potential.h"

namespace kestrine {
namespace {

TEST(LongColumns, EqualTheStepByStepRecursionBitForBit) {
  const int shapes[][2] = {{300, 0}, {300, 1}, {300, 2}, {300, 3}, {520, 5}, {300, 300}};
  // Radii a little under 1, where the terms of high degree still count in the last bits.
  const std::array<double, 3> positions[] = {
      {0.6, -0.5, 0.6}, {0, 0, 0.97}, {-0.7, 0.1, -0.65}, {1e-100, 0, 0}, {0.25, 0.93, -0.1}};
  std::uint64_t seed = 40;
  for (const auto& shape : shapes) {
    const Harmonics h = testing::random_field(shape[0], shape[1], seed++);
    for (const auto& p : positions) {
      EXPECT_TRUE(testing::same_bits(potential_jet1(h, p.data()),
                                     testing::reference_potential<1>(h, p.data())))
          << "degree " << shape[0] << ", order " << shape[1] << " at (" << p[0] << ", " << p[1]
          << ", " << p[2] << ")";
    }
  }
}

}  // namespace
}  // namespace kestrine
