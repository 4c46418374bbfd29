// Batches over threads: every row's numbers are the single-input kernel forms', whatever
// the number of threads, the size of the blocks they take and the rows' place in a group of
// four; a refused row is reported, the lowest first; the work sharing hands out every task
// once, to workers whose numbers no two running tasks share, and stops on a failure or a
// poll's exception; the thread rule; grids over threads give the bits of one thread. Run
// under ThreadSanitizer too (ctest -R concurrency).
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sched.h>

#include "grid_threads.h"
#include "kestrine/potential.h"
#include "kestrine/testing/bit_compare.h"
#include "kestrine/testing/fields.h"
#include "parallel.h"
#include "threaded_batches.h"

namespace {

using kestrine::Kind;
using kestrine::testing::same_bits;

constexpr std::ptrdiff_t kRows = 103;  // 25 groups of four and a remainder of three

struct Batch {
  std::vector<double> positions, multipliers, U, a, J, g, H;
  explicit Batch(std::ptrdiff_t rows)
      : positions(3 * rows),
        multipliers(3 * rows),
        U(rows),
        a(3 * rows),
        J(9 * rows),
        g(3 * rows),
        H(9 * rows) {
    kestrine::testing::Numbers numbers(17);
    for (std::ptrdiff_t i = 0; i < rows; ++i) {
      const Eigen::Vector3d p = kestrine::testing::make_position(numbers);
      for (int k = 0; k < 3; ++k) {
        positions[3 * i + k] = p[k];
        multipliers[3 * i + k] = numbers.uniform(-2.0, 2.0);
      }
    }
  }
  kestrine::batch::Outputs outputs() { return {U.data(), a.data(), J.data(), g.data(), H.data()}; }
  std::ptrdiff_t run(const kestrine::Harmonics& model, Kind kind,
                     const kestrine::batch::Schedule& schedule, bool central = false) {
    return kestrine::batch::evaluate(model, kind, positions.data(), multipliers.data(),
                                     static_cast<std::ptrdiff_t>(U.size()), schedule, outputs(),
                                     central);
  }
};

// A column-major 3 x 3 matrix as the batch stores it, row-major.
std::vector<double> row_major(const double* column_major) {
  std::vector<double> row(9);
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k) row[3 * j + k] = column_major[j + 3 * k];
  return row;
}

// (threads, rows per block; 0 for the model's own choice, one block of all 103 rows here).
class BatchThreads : public ::testing::TestWithParam<std::tuple<int, std::ptrdiff_t>> {
 protected:
  kestrine::batch::Schedule schedule() const {
    kestrine::batch::Schedule s;
    std::tie(s.threads, s.block_rows) = GetParam();
    return s;
  }
};

TEST_P(BatchThreads, EveryRowIsTheSingleInputForm) {
  const kestrine::Harmonics model = kestrine::testing::random_field(12, 9, 5);
  Batch batch(kRows);
  for (Kind kind : {Kind::potential, Kind::acceleration, Kind::acceleration_jacobian,
                    Kind::adjoint_derivatives})
    ASSERT_EQ(batch.run(model, kind, schedule()), -1);
  // The last run (adjoint) wrote a, J, g and H; U came from the order-2 jets of the
  // Jacobian's run, and a potential-only run gives the order-1 jets' U.
  Batch potential_only(kRows);
  ASSERT_EQ(potential_only.run(model, Kind::potential, schedule()), -1);
  for (std::ptrdiff_t i = 0; i < kRows; ++i) {
    const double* x = &batch.positions[3 * i];
    double f[3], J[9], g[3], H[9];
    kestrine::adjoint_derivatives(model, x, f, J, 3, g, H, 3, &batch.multipliers[3 * i]);
    const double U1 = kestrine::potential_jet1(model, x)[0];
    const double U2 = kestrine::potential_jet2(model, x)[0];
    EXPECT_TRUE(same_bits(&potential_only.U[i], &U1, 1)) << "row " << i;
    EXPECT_TRUE(same_bits(&batch.U[i], &U2, 1)) << "row " << i;
    EXPECT_TRUE(same_bits(&batch.a[3 * i], f, 3)) << "row " << i;
    EXPECT_TRUE(same_bits(&batch.J[9 * i], row_major(J).data(), 9)) << "row " << i;
    EXPECT_TRUE(same_bits(&batch.g[3 * i], g, 3)) << "row " << i;
    EXPECT_TRUE(same_bits(&batch.H[9 * i], row_major(H).data(), 9)) << "row " << i;
  }
  Batch jacobian_only(kRows);
  ASSERT_EQ(jacobian_only.run(model, Kind::acceleration_jacobian, schedule()), -1);
  EXPECT_TRUE(same_bits(jacobian_only.J.data(), batch.J.data(), 9 * kRows));
  ASSERT_EQ(jacobian_only.run(model, Kind::acceleration, schedule()), -1);
  EXPECT_TRUE(same_bits(jacobian_only.a.data(), batch.a.data(), 3 * kRows));
}

TEST_P(BatchThreads, TheLowestRefusedRowIsReported) {
  const kestrine::Harmonics model = kestrine::testing::random_field(6, 6, 2);
  Batch batch(kRows);
  for (int k = 0; k < 3; ++k) {
    batch.positions[3 * 90 + k] = 0.0;
    batch.positions[3 * 57 + k] = k == 1 ? std::numeric_limits<double>::quiet_NaN() : 1.0;
  }
  for (Kind kind : {Kind::potential, Kind::acceleration, Kind::acceleration_jacobian,
                    Kind::adjoint_derivatives})
    EXPECT_EQ(batch.run(model, kind, schedule()), 57);
}

// The central term 1/r: U, a and J of the total less the harmonic terms, against the
// formulas; g = J^T lambda, J and H exactly symmetric; the same bits on any number of threads.
TEST_P(BatchThreads, TheCentralTermIsAddedToEveryRow) {
  const kestrine::Harmonics model = kestrine::testing::random_field(8, 8, 3);
  Batch harmonic(kRows), total(kRows), one_thread(kRows);
  ASSERT_EQ(harmonic.run(model, Kind::acceleration_jacobian, schedule()), -1);
  ASSERT_EQ(total.run(model, Kind::acceleration_jacobian, schedule(), true), -1);
  ASSERT_EQ(total.run(model, Kind::adjoint_derivatives, schedule(), true), -1);
  ASSERT_EQ(one_thread.run(model, Kind::adjoint_derivatives, {}, true), -1);
  EXPECT_TRUE(same_bits(total.H.data(), one_thread.H.data(), 9 * kRows));
  EXPECT_TRUE(same_bits(total.g.data(), one_thread.g.data(), 3 * kRows));
  for (std::ptrdiff_t i = 0; i < kRows; ++i) {
    const double* x = &total.positions[3 * i];
    const double r = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
    EXPECT_NEAR(total.U[i] - harmonic.U[i], 1.0 / r, 1e-15 / r) << "row " << i;
    double JT_lambda[3] = {0, 0, 0};
    for (int j = 0; j < 3; ++j) {
      EXPECT_NEAR(total.a[3 * i + j] - harmonic.a[3 * i + j], -x[j] / (r * r * r), 1e-15 / (r * r));
      for (int k = 0; k < 3; ++k) {
        const double central = 3.0 * x[j] * x[k] / std::pow(r, 5) - (j == k) / std::pow(r, 3);
        EXPECT_NEAR(total.J[9 * i + 3 * j + k] - harmonic.J[9 * i + 3 * j + k], central,
                    1e-14 / std::pow(r, 3));
        EXPECT_EQ(total.J[9 * i + 3 * j + k], total.J[9 * i + 3 * k + j]);
        EXPECT_EQ(total.H[9 * i + 3 * j + k], total.H[9 * i + 3 * k + j]);
        JT_lambda[j] += total.J[9 * i + 3 * k + j] * total.multipliers[3 * i + k];
      }
      EXPECT_NEAR(total.g[3 * i + j], JT_lambda[j], 1e-13);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, BatchThreads,
                         ::testing::Values(std::make_tuple(1, 0), std::make_tuple(1, 4),
                                           std::make_tuple(2, 8), std::make_tuple(4, 4),
                                           std::make_tuple(16, 12), std::make_tuple(16, 0),
                                           std::make_tuple(200, 4)));

TEST(Batch, AnEmptyBatchTouchesNothing) {
  const kestrine::Harmonics model = kestrine::testing::random_field(4, 4, 1);
  const kestrine::batch::Schedule schedule{8, 4, {}, nullptr};
  EXPECT_EQ(kestrine::batch::evaluate(model, Kind::adjoint_derivatives, nullptr, nullptr, 0,
                                      schedule, {}),
            -1);
}

// Blocks of whole groups, about the same work at any degree.
TEST(Batch, BlocksHoldWholeGroupsOfFour) {
  for (const auto& [degree, order, rows] :
       {std::make_tuple(2, 0, 87380), std::make_tuple(12, 12, 1548), std::make_tuple(70, 70, 52),
        std::make_tuple(70, 0, 3692), std::make_tuple(400, 400, 4)}) {
    const kestrine::Harmonics model = kestrine::testing::random_field(degree, order, 1);
    EXPECT_EQ(kestrine::batch::rows_per_block(model), rows) << degree << " " << order;
  }
}

TEST(ParallelFor, EveryTaskRunsOnceOnAtMostTheThreadsAsked) {
  for (const int threads : {1, 3, 16, 40}) {
    std::vector<std::atomic<int>> runs(500);
    std::atomic<int> busy{0}, most_busy{0};
    kestrine::parallel::parallel_for(500, threads, [&](std::ptrdiff_t t) {
      const int now = ++busy;
      for (int seen = most_busy; now > seen && !most_busy.compare_exchange_weak(seen, now);) {
      }
      ++runs[static_cast<std::size_t>(t)];
      --busy;
    });
    for (std::size_t t = 0; t < runs.size(); ++t) EXPECT_EQ(runs[t], 1) << "task " << t;
    EXPECT_LE(most_busy, std::min(threads, 500));
  }
  int calls = 0;
  kestrine::parallel::parallel_for(0, 8, [&](std::ptrdiff_t) { ++calls; });
  kestrine::parallel::parallel_for(3, 1000, [&](std::ptrdiff_t) { ++calls; });  // 3 threads
  EXPECT_EQ(calls, 3);
}

// A failing task stops the handing out; the lowest failing task's exception comes out
// after the joins, whichever thread met it first. The other tasks take a little time, so
// that on a machine with fewer CPUs than threads the threads that throw (the first throw
// of a process is slow) are not left waiting while the others run every task.
TEST(ParallelFor, TheLowestFailingTaskIsReportedAndTheRestIsNotStarted) {
  std::atomic<int> started{0};
  try {
    kestrine::parallel::parallel_for(100000, 8, [&](std::ptrdiff_t t) {
      ++started;
      if (t == 40 || t == 41 || t == 45) throw std::runtime_error(std::to_string(t));
      std::this_thread::sleep_for(std::chrono::microseconds(10));
    });
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "40");  // handed out before 41 and 45, so always started
  }
  EXPECT_LT(started, 100000);
}

// Callers on several threads at once share the pool: each batch runs every one of its
// tasks once, whichever helpers it gets.
TEST(ParallelFor, BatchesFromSeveralThreadsAtOnceShareThePool) {
  std::vector<std::thread> callers;
  std::vector<int> complete(6, 0);
  for (std::size_t c = 0; c < complete.size(); ++c)
    callers.emplace_back([&, c] {
      for (int round = 0; round < 20; ++round) {
        std::vector<std::atomic<int>> runs(300);
        kestrine::parallel::parallel_for(300, 5, [&](std::ptrdiff_t t) { ++runs[t]; });
        bool once = true;
        for (auto& r : runs) once = once && r == 1;
        complete[c] += once;
      }
    });
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(complete, std::vector<int>(6, 20));
}

// The poll runs on the caller's thread between its tasks; its exception stops the others.
TEST(ParallelFor, AnExceptionFromThePollStopsEveryThread) {
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> polls{0}, started{0};
  EXPECT_THROW(kestrine::parallel::parallel_for(
                   1000000, 4,
                   [&](std::ptrdiff_t) {
                     ++started;
                     std::this_thread::sleep_for(std::chrono::microseconds(10));
                   },
                   [&] {
                     EXPECT_EQ(std::this_thread::get_id(), caller);
                     if (++polls == 20) throw std::range_error("interrupted");
                   }),
               std::range_error);
  EXPECT_EQ(polls, 20);
  EXPECT_LT(started, 1000);
}

// The rule of threads=: (asked, tasks) against what the call gets, with `usable` the CPUs
// the process may run on.
TEST(ThreadsFor, ZeroIsEveryUsableCpuAndNoCallGetsMoreThanTheCpusOrTheTasks) {
  const std::ptrdiff_t usable = kestrine::parallel::usable_cpus();
  ASSERT_GE(usable, 1);
  struct Case {
    long long asked;
    std::ptrdiff_t tasks;
    std::ptrdiff_t expected;
  };
  const Case cases[] = {
      {1, 1000, 1},
      {0, 1000, std::min<std::ptrdiff_t>(usable, 1000)},
      {2, 1000, std::min<std::ptrdiff_t>(usable, 2)},
      {3, 2, std::min<std::ptrdiff_t>(usable, 2)},
      {0, 1, 1},
      {0, 0, 1},
      {7, -5, 1},
      {std::numeric_limits<long long>::max(), std::numeric_limits<std::ptrdiff_t>::max(), usable},
      {usable + 1, 1000000, usable},
  };
  for (const Case& c : cases) {
    const int threads = kestrine::parallel::threads_for(c.asked, c.tasks);
    EXPECT_EQ(threads, c.expected) << c.asked << " over " << c.tasks;
    // What the rule gives, asked again, is what it gives: callers may resolve it twice.
    EXPECT_EQ(kestrine::parallel::threads_for(threads, c.tasks), threads);
  }
}

TEST(ThreadsFor, ANegativeCountIsRefused) {
  for (const long long asked : {-1LL, std::numeric_limits<long long>::min()}) {
    try {
      kestrine::parallel::threads_for(asked, 100);
      ADD_FAILURE() << asked << " taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "threads must be 0 (every usable CPU) or positive");
    }
  }
}

// The CPUs are those of the affinity mask (as taskset sets it), not the machine's.
TEST(ThreadsFor, ZeroTakesTheAffinityMask) {
  int threads = 0;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    threads = kestrine::parallel::threads_for(0, 1000);
  }).join();
  EXPECT_EQ(threads, 1);
}

// Each worker number is below the threads asked and held by one running task at a time, so
// that it may choose a worker's scratch.
TEST(ParallelForWorkers, NoTwoRunningTasksShareAWorkerNumber) {
  for (const int threads : {1, 4, 9}) {
    std::vector<std::atomic<int>> running(static_cast<std::size_t>(threads));
    std::vector<std::atomic<int>> runs(400);
    std::atomic<int> shared{0}, beyond{0};
    kestrine::parallel::parallel_for_workers(
        400, threads,
        [&](std::ptrdiff_t worker, std::ptrdiff_t t) {
          if (worker < 0 || worker >= threads) {
            ++beyond;
            return;
          }
          if (running[static_cast<std::size_t>(worker)]++ != 0) ++shared;
          std::this_thread::sleep_for(std::chrono::microseconds(20));
          --running[static_cast<std::size_t>(worker)];
          ++runs[static_cast<std::size_t>(t)];
        },
        [] {});
    EXPECT_EQ(beyond, 0) << threads;
    EXPECT_EQ(shared, 0) << threads;
    for (std::size_t t = 0; t < runs.size(); ++t) EXPECT_EQ(runs[t], 1) << "task " << t;
  }
}

// The grid and its order sums over threads, each latitude on whichever thread takes it
// with that thread's scratch: the bits of one thread, at every thread count.
TEST(GridThreads, EveryThreadCountGivesTheBitsOfOne) {
  const kestrine::Harmonics model = kestrine::testing::random_field(40, 33, 5);
  std::vector<double> sin_lat, cos_lat, cos_lon, sin_lon;
  for (int i = 0; i < 37; ++i) {
    const double latitude = -1.5707963267948966 + 0.0872664625997165 * i;
    sin_lat.push_back(std::sin(latitude));
    cos_lat.push_back(i == 0 || i == 36 ? 0.0 : std::cos(latitude));
  }
  for (int j = 0; j < 24; ++j) {
    cos_lon.push_back(std::cos(0.2617993877991494 * j));
    sin_lon.push_back(std::sin(0.2617993877991494 * j));
  }
  namespace grid = kestrine::grid;
  const grid::Circles circles{sin_lat.data(), cos_lat.data(), std::ptrdiff_t(sin_lat.size()), 1.1};
  const grid::Meridians meridians{cos_lon.data(), sin_lon.data(), std::ptrdiff_t(cos_lon.size())};
  for (const grid::Quantity quantity : {grid::Quantity::potential, grid::Quantity::acceleration}) {
    const int components = quantity == grid::Quantity::acceleration ? 3 : 1;
    const std::size_t grid_size = sin_lat.size() * cos_lon.size() * components;
    const std::size_t sums_size = sin_lat.size() * 34 * grid::order_sum_width(quantity);
    std::vector<double> one(grid_size), one_sums(sums_size);
    grid::evaluate(model, quantity, circles, meridians, true, 1, one.data());
    grid::order_sums(model, quantity, circles, 1, one_sums.data());
    for (const int threads : {2, 5, 64}) {
      std::vector<double> values(grid_size, -1.0), sums(sums_size, -1.0);
      grid::evaluate(model, quantity, circles, meridians, true, threads, values.data());
      grid::order_sums(model, quantity, circles, threads, sums.data());
      EXPECT_EQ(std::memcmp(values.data(), one.data(), grid_size * sizeof(double)), 0) << threads;
      EXPECT_EQ(std::memcmp(sums.data(), one_sums.data(), sums_size * sizeof(double)), 0)
          << threads;
    }
  }
}

// A poll that throws stops the grid and its order sums, its exception rethrown: on one
// thread it runs before each latitude, and the latitudes after the throw are not reached;
// on three, the caller's thread polls before its first latitude.
TEST(GridThreads, AThrowingPollStopsTheGrid) {
  const kestrine::Harmonics model = kestrine::testing::random_field(20, 20, 6);
  std::vector<double> sin_lat(50, 0.5), cos_lat(50, std::sqrt(0.75)), cos_lon{1.0}, sin_lon{0.0};
  namespace grid = kestrine::grid;
  const grid::Circles circles{sin_lat.data(), cos_lat.data(), std::ptrdiff_t(sin_lat.size()), 1.1};
  const grid::Meridians meridians{cos_lon.data(), sin_lon.data(), 1};
  for (const auto& [threads, throwing_poll] : {std::pair{1, 4}, std::pair{3, 1}}) {
    for (const bool sums : {false, true}) {
      int polls = 0;
      const std::function<void()> poll = [&polls, throwing_poll = throwing_poll] {
        if (++polls == throwing_poll) throw std::runtime_error("interrupted");
      };
      std::vector<double> out(sin_lat.size() * 21 * 2, -1.0);
      const auto run = [&, threads = threads] {
        if (sums)
          grid::order_sums(model, grid::Quantity::potential, circles, threads, out.data(), poll);
        else
          grid::evaluate(model, grid::Quantity::potential, circles, meridians, true, threads,
                         out.data(), poll);
      };
      EXPECT_THROW(run(), std::runtime_error) << threads << " " << sums;
      EXPECT_EQ(polls, throwing_poll) << threads << " " << sums;
      if (threads == 1) {
        const std::size_t width = sums ? 21 * 2 : 1;
        EXPECT_NE(out[2 * width], -1.0) << sums;  // the third latitude, before the throw
        EXPECT_EQ(out[3 * width], -1.0) << sums;  // the fourth, after it
      }
    }
  }
}

}  // namespace
