// Allocation-failure sweeps: an operation is run with its first allocation failing, then
// its second, and so on until it runs without meeting the failure. Every failure must leave
// the operation by std::bad_alloc with nothing leaked (the process holds exactly the blocks
// it held before) and with its target as it was. The operation cannot tell the failures
// apart from real exhaustion, so the sweep covers whatever allocations it makes, also those
// added later.
#pragma once

#include <cstdint>
#include <exception>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "kestrine/testing/heap.h"

namespace kestrine::testing {

// More allocations than this in one operation means the operation never succeeds.
inline constexpr int kSweepLimit = 100000;

// Runs `operation()` with allocation k failing for k = 1, 2, ...; after each failure
// `unchanged()` must return an AssertionResult that holds. Returns the number of failures
// swept, which is the number of allocations the successful run made. `taken_over` counts
// the blocks of the caller's that the operation takes over (a constructor's argument
// matrices) and so releases when it fails.
template <class Operation, class Unchanged>
int sweep_allocation_failures(Operation&& operation, Unchanged&& unchanged,
                              std::int64_t taken_over = 0) {
  for (int k = 1; k <= kSweepLimit; ++k) {
    const std::int64_t held = blocks_held();
    std::string outcome;
    fail_nth_allocation_from_now(k);
    try {
      operation();
    } catch (const std::bad_alloc&) {
      outcome = "bad_alloc";
    } catch (const std::exception& e) {
      outcome = std::string("another exception: ") + e.what();
    }
    const bool failed = !allocation_failure_pending();
    fail_nth_allocation_from_now(0);
    if (!failed) {
      EXPECT_EQ(outcome, "") << "with no allocation failing";
      return k - 1;
    }
    EXPECT_EQ(outcome, "bad_alloc") << "allocation " << k << " failing";
    EXPECT_EQ(blocks_held(), held - taken_over)
        << "blocks held after allocation " << k << " failed";
    EXPECT_TRUE(unchanged()) << "after allocation " << k << " failed";
    if (::testing::Test::HasFailure()) return k;
  }
  ADD_FAILURE() << "still failing after " << kSweepLimit << " allocations";
  return kSweepLimit;
}

}  // namespace kestrine::testing
