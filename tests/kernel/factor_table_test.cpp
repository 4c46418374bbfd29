// The recursion factors a model forms once and its copies share.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>

#include "allocation_counter.h"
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

TEST(FactorTable, OutOfMemoryWhileFormingItLeavesNothing) {
  if (!testing::allocation_failures_injectable())
    GTEST_SKIP() << "allocation failures are injected only without a sanitizer";
  int failures = 0;
  for (int failing = 1;; ++failing) {
    Eigen::MatrixXd C = Eigen::MatrixXd::Constant(41, 41, 1e-6);
    Eigen::MatrixXd S = Eigen::MatrixXd::Constant(41, 41, -1e-6);
    const std::int64_t before = testing::blocks_held();
    testing::fail_nth_malloc_from_now(failing);
    try {
      const Harmonics h(std::move(C), std::move(S), 40, 33);
      testing::fail_nth_malloc_from_now(0);
      break;  // every allocation of the constructor has been failed once
    } catch (const std::bad_alloc&) {
      ++failures;
    }
    testing::fail_nth_malloc_from_now(0);
    // The argument blocks, taken over, are released with everything else.
    EXPECT_EQ(testing::blocks_held(), before - 2) << "failing allocation " << failing;
    EXPECT_EQ(C.size(), 0) << "failing allocation " << failing;
    EXPECT_EQ(S.size(), 0) << "failing allocation " << failing;
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace kestrine
