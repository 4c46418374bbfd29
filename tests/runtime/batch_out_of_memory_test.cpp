// A batch over threads with each of its allocations failing in turn (the heap interposer),
// on a pool of its own that starts its threads: a thread that cannot be started for want
// of memory ends the batch by std::bad_alloc, and nothing is leaked once the pool is gone;
// a thread the system refuses (pthread_create's own allocations failing) leaves its share
// to the others, with every number in place.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "threaded_batches.h"
#include "kestrine/testing/bit_compare.h"
#include "kestrine/testing/fields.h"
#include "kestrine/testing/heap.h"

#if defined(__SANITIZE_ADDRESS__)
#define KESTRINE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRINE_UNDER_ASAN 1
#endif
#endif

namespace {

using kestrine::Kind;

TEST(BatchOutOfMemory, EveryFailureIsBadAllocOrACompleteBatchAndNothingLeaks) {
#ifdef KESTRINE_UNDER_ASAN
  GTEST_SKIP() << "AddressSanitizer's own start of a thread allocates through the interposer "
                  "and stops the process when that fails";
#endif
  const kestrine::Harmonics model = kestrine::testing::random_field(10, 10, 4);
  constexpr std::ptrdiff_t kRows = 64;
  std::vector<double> positions(3 * kRows), multipliers(3 * kRows, 0.5);
  kestrine::testing::Numbers numbers(9);
  for (std::ptrdiff_t i = 0; i < kRows; ++i) {
    const Eigen::Vector3d p = kestrine::testing::make_position(numbers);
    for (int k = 0; k < 3; ++k) positions[3 * i + k] = p[k];
  }
  auto evaluate = [&](int threads, std::vector<double>& g) {
    std::vector<double> a(3 * kRows), J(9 * kRows), H(9 * kRows);
    kestrine::parallel::Pool pool;
    kestrine::batch::Schedule schedule;
    schedule.threads = threads;
    schedule.block_rows = 4;
    schedule.poll = [] {};
    schedule.pool = &pool;
    return kestrine::batch::evaluate(model, Kind::adjoint_derivatives, positions.data(),
                                     multipliers.data(), kRows, schedule,
                                     {nullptr, a.data(), J.data(), g.data(), H.data()});
  };
  std::vector<double> expected(3 * kRows), threaded(3 * kRows);
  ASSERT_EQ(evaluate(1, expected), -1);
  // Once first: the C library keeps the stacks (and their thread-local blocks) of threads
  // that have ended for the next ones, so that later starts allocate alike.
  ASSERT_EQ(evaluate(8, threaded), -1);

  int out_of_memory = 0;
  for (int k = 1;; ++k) {
    ASSERT_LT(k, 1000) << "still failing";
    std::vector<double> g(3 * kRows);
    const std::int64_t held = kestrine::testing::blocks_held();
    std::string outcome = "complete";
    kestrine::testing::fail_nth_allocation_from_now(k);
    try {
      if (evaluate(8, g) != -1) outcome = "a row refused";
    } catch (const std::bad_alloc&) {
      outcome = "bad_alloc";
      ++out_of_memory;
    } catch (const std::exception& e) {
      outcome = e.what();
    }
    const bool failed = !kestrine::testing::allocation_failure_pending();
    kestrine::testing::fail_nth_allocation_from_now(0);
    EXPECT_EQ(kestrine::testing::blocks_held(), held) << "allocation " << k << " failing";
    if (outcome == "complete")
      EXPECT_TRUE(kestrine::testing::same_bits(g.data(), expected.data(), 3 * kRows))
          << "allocation " << k << " failing";
    else
      EXPECT_EQ(outcome, "bad_alloc") << "allocation " << k << " failing";
    if (!failed || ::testing::Test::HasFailure()) break;
  }
  // The outputs, the pool's queue, its list of threads and each thread's state: several
  // allocations come before the last thread starts.
  EXPECT_GE(out_of_memory, 8);
}

}  // namespace
