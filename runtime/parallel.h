// Work shared among threads: tasks 0 .. count - 1 handed out in order, one at a time, to
// whichever thread is free (an atomic counter), the caller's thread among them. Plain C++:
// the caller decides what a task is and what polling means.
//
// The helper threads come from a pool kept between calls (starting 16 threads costs
// some 0.7 ms, as much as the work of a batch of 20,000 rows at degree 12 spread over
// them). The process-wide pool is made on first use, made anew in a child after fork()
// (the parent's threads do not exist there) and stopped and joined at exit. A helper is
// lent to one call at a time; a call whose helpers are busy elsewhere runs with fewer,
// which changes nothing but the time: every task runs once whoever takes it.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <sys/types.h>

namespace kestrine::parallel {

// The CPUs this process may run on (its affinity mask), at least 1.
int usable_cpus();

// `threads` held to the tasks there are: between 1 and `tasks` (1 when there are none).
inline std::ptrdiff_t capped_by_tasks(std::ptrdiff_t threads, std::ptrdiff_t tasks) {
  return std::clamp<std::ptrdiff_t>(threads, 1, std::max<std::ptrdiff_t>(tasks, 1));
}

// The threads a call that asks for `requested` gets over `tasks` pieces of work that may
// run apart: the rule of every threads= of the project (the batches, the grid, the JAX
// handlers, and through _kernel.threads_for the Python package). 0 asks for every CPU the
// process may run on (its affinity mask); a count is taken as it is, but no call gets more
// threads than those CPUs, nor than its tasks (capped_by_tasks), nor fewer than 1. Throws
// std::invalid_argument for a negative `requested`.
int threads_for(long long requested, std::ptrdiff_t tasks);

// One call's offer of work to helper threads: each helper that takes it runs `work` once,
// with its number (1 for the first to take it, 2 for the second, ...).
struct Loan {
  std::function<void(std::ptrdiff_t helper)> work;
  std::ptrdiff_t wanted = 0;  // helpers at most
  std::ptrdiff_t taken = 0;   // helpers that took it so far
  std::ptrdiff_t returned = 0;
};

class Pool {
 public:
  Pool();
  ~Pool();  // waits for the helpers to finish their loans, then joins them
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // The process's pool.
  static Pool& shared();

  // Offers `loan` to up to loan.wanted helpers, starting threads until there are that many
  // (std::bad_alloc when one cannot be started for want of memory: nothing is lent then;
  // when the system refuses a thread, the loan goes to those there are).
  void lend(Loan& loan);
  // Takes the loan back from the helpers that have not taken it and waits until those that
  // did have returned from its work.
  void recall(Loan& loan);

 private:
  void serve();

  std::mutex mutex_;
  std::condition_variable offered_, returned_;
  std::deque<Loan*> loans_;
  std::vector<std::thread> helpers_;
  bool stopping_ = false;

 public:
  const pid_t owner;  // the process that made the pool
};

// Runs task(worker, t) for t = 0 .. count - 1 on at most `threads` threads, never more
// than there are tasks (capped_by_tasks): the caller's, worker 0, and helpers from `pool`,
// workers 1 .. threads - 1, each running one task at a time (so that a worker's number may
// choose its scratch). `poll()` runs on the caller's thread before each of its tasks (a
// place to look for signals). An exception from the poll or from a task stops the handing
// out of tasks; once every helper has finished its current task, the poll's exception is
// rethrown, else the one of the lowest task. std::bad_alloc when a helper thread cannot be
// started for want of memory. On one thread nothing is allocated.
template <class Task, class Poll>
void parallel_for_workers(std::ptrdiff_t count, std::ptrdiff_t threads, Task&& task, Poll&& poll,
                          Pool& pool = Pool::shared()) {
  if (count <= 0) return;
  const std::ptrdiff_t workers = capped_by_tasks(threads, count);
  if (workers == 1) {  // the caller's thread alone: nothing to allocate or to wait for
    for (std::ptrdiff_t t = 0; t < count; ++t) {
      poll();
      task(std::ptrdiff_t{0}, t);
    }
    return;
  }

  std::atomic<std::ptrdiff_t> next{0};
  std::atomic<bool> stopped{false};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  std::ptrdiff_t failed_task = count;  // -1 for the poll

  auto work = [&](std::ptrdiff_t worker) {
    const bool polls = worker == 0;
    std::ptrdiff_t t = -1;
    try {
      for (;;) {
        if (polls) {
          t = -1;
          poll();
        }
        if (stopped.load(std::memory_order_relaxed)) return;
        t = next.fetch_add(1, std::memory_order_relaxed);
        if (t >= count) return;
        task(worker, t);
      }
    } catch (...) {
      stopped.store(true, std::memory_order_relaxed);
      const std::lock_guard<std::mutex> lock(failure_mutex);
      if (t < failed_task) {
        failed_task = t;
        failure = std::current_exception();
      }
    }
  };

  Loan loan;
  // One reference, which std::function holds without allocating.
  loan.work = [&work](std::ptrdiff_t helper) { work(helper); };
  loan.wanted = workers - 1;
  pool.lend(loan);
  work(0);
  pool.recall(loan);
  if (failure) std::rethrow_exception(failure);
}

// parallel_for_workers for tasks that need no worker's number: task(t).
template <class Task, class Poll>
void parallel_for(std::ptrdiff_t count, std::ptrdiff_t threads, Task&& task, Poll&& poll,
                  Pool& pool = Pool::shared()) {
  parallel_for_workers(
      count, threads, [&task](std::ptrdiff_t, std::ptrdiff_t t) { task(t); },
      std::forward<Poll>(poll), pool);
}

template <class Task>
void parallel_for(std::ptrdiff_t count, std::ptrdiff_t threads, Task&& task) {
  parallel_for(count, threads, std::forward<Task>(task), [] {});
}

}  // namespace kestrine::parallel
