// The recursion factors a model forms once and its copies share.
#include <gtest/gtest.h>

#include "kestrine/harmonics.h"
#include "kestrine/potential.h"
#include "kestrine/testing/bit_compare.h"
#include "kestrine/testing/fields.h"

namespace kestrine {
namespace {

TEST(FactorTable, IsSharedByCopiesAndCarriedByAssignment) {
  const Harmonics original = testing::random_field(9, 6, 1);
  const Harmonics copy = original;
  EXPECT_EQ(copy.factors, original.factors);

  // An assigned model evaluates with the factors of its new degree and order.
  Harmonics assigned = testing::random_field(4, 2, 2);
  assigned = original;
  EXPECT_EQ(assigned.factors, original.factors);
  Harmonics moved_into = testing::random_field(3, 3, 3);
  moved_into = Harmonics(original);
  const double p[3] = {0.8, -1.1, 0.6};
  EXPECT_TRUE(testing::same_bits(potential_jet3(assigned, p), potential_jet3(original, p)));
  EXPECT_TRUE(testing::same_bits(potential_jet3(moved_into, p), potential_jet3(original, p)));
}

}  // namespace
}  // namespace kestrine
