// Work shared among threads started for one call: tasks 0 .. count - 1 handed out in order,
// one at a time, to whichever thread is free (an atomic counter), the caller's thread
// among them. Plain C++: the caller decides what a task is and what polling means.
//
// Threads are started per call rather than kept in a pool: starting one costs tens of
// microseconds, against the milliseconds of one task and the seconds of a batch worth
// threads, and a per-call set has no state to survive fork() or interpreter exit.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kestrine::parallel {

// The CPUs this process may run on (its affinity mask), at least 1.
int usable_cpus();

// Runs task(t) for t = 0 .. count - 1 on at most `threads` threads, never more than there
// are tasks. `poll()` runs on the caller's thread before each of its tasks (a place to look
// for signals). An exception from the poll or from a task stops the handing out of tasks;
// once every started thread has finished its current task and joined, the poll's exception
// is rethrown, else the one of the lowest task. A thread that cannot be started for want of
// system resources leaves its share to the others; one that cannot be started for want of
// memory stops everything, and std::bad_alloc is thrown after the joins. On one thread
// nothing is allocated.
template <class Task, class Poll>
void parallel_for(std::ptrdiff_t count, int threads, Task&& task, Poll&& poll) {
  if (count <= 0) return;
  const std::ptrdiff_t workers = std::clamp<std::ptrdiff_t>(threads, 1, count);
  if (workers == 1) {  // the caller's thread alone: nothing to allocate or to join
    for (std::ptrdiff_t t = 0; t < count; ++t) {
      poll();
      task(t);
    }
    return;
  }
  struct Failure {
    std::exception_ptr error;
    std::ptrdiff_t task = 0;  // -1 for the poll
  };
  std::vector<Failure> failures(static_cast<std::size_t>(workers));
  std::atomic<std::ptrdiff_t> next{0};
  std::atomic<bool> stopped{false};

  auto work = [&](std::size_t worker, bool polls) {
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
        task(t);
      }
    } catch (...) {
      failures[worker] = {std::current_exception(), t};
      stopped.store(true, std::memory_order_relaxed);
    }
  };

  std::vector<std::thread> started;
  bool out_of_memory = false;
  try {
    started.reserve(static_cast<std::size_t>(workers - 1));
    for (std::size_t w = 1; w < static_cast<std::size_t>(workers); ++w) {
      try {
        started.emplace_back(work, w, false);
      } catch (const std::system_error&) {
        break;  // no more threads to be had: those started share the tasks
      }
    }
  } catch (const std::bad_alloc&) {
    out_of_memory = true;
    stopped.store(true, std::memory_order_relaxed);
  }
  if (!out_of_memory) work(0, true);
  for (std::thread& thread : started) thread.join();
  if (out_of_memory) throw std::bad_alloc();

  const Failure* first = nullptr;
  for (const Failure& failure : failures)
    if (failure.error && (!first || failure.task < first->task)) first = &failure;
  if (first) std::rethrow_exception(first->error);
}

template <class Task>
void parallel_for(std::ptrdiff_t count, int threads, Task&& task) {
  parallel_for(count, threads, std::forward<Task>(task), [] {});
}

}  // namespace kestrine::parallel
