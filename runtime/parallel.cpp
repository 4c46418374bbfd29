#include "parallel.h"

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <sched.h>
#include <unistd.h>

namespace kestrine::parallel {

int usable_cpus() {
  cpu_set_t mask;
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) return std::max(1, CPU_COUNT(&mask));
  // A mask wider than cpu_set_t (over 1024 CPUs): what the hardware reports.
  return static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
}

int threads_for(long long requested, std::ptrdiff_t tasks) {
  if (requested < 0)
    throw std::invalid_argument("threads must be 0 (every usable CPU) or positive");
  if (requested == 1 || tasks <= 1) return 1;  // no CPUs to count
  const int usable = usable_cpus();
  const long long wanted = requested == 0 ? usable : std::min<long long>(requested, usable);
  return static_cast<int>(capped_by_tasks(static_cast<std::ptrdiff_t>(wanted), tasks));
}

Pool::Pool() : owner(getpid()) {}

Pool::~Pool() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  offered_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
}

void Pool::lend(Loan& loan) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    helpers_.reserve(static_cast<std::size_t>(loan.wanted));
    while (static_cast<std::ptrdiff_t>(helpers_.size()) < loan.wanted) {
      try {
        helpers_.emplace_back([this] { serve(); });
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the loan goes to those there are
      }
    }
    loans_.push_back(&loan);
  }
  offered_.notify_all();
}

void Pool::recall(Loan& loan) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (const auto queued = std::find(loans_.begin(), loans_.end(), &loan); queued != loans_.end())
    loans_.erase(queued);
  returned_.wait(lock, [&] { return loan.returned == loan.taken; });
}

void Pool::serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    offered_.wait(lock, [this] { return stopping_ || !loans_.empty(); });
    if (stopping_ && loans_.empty()) return;
    Loan& loan = *loans_.front();
    const std::ptrdiff_t helper = ++loan.taken;
    if (helper == loan.wanted) loans_.pop_front();
    lock.unlock();
    loan.work(helper);  // never throws: the work records its own failures
    lock.lock();
    ++loan.returned;
    returned_.notify_all();
  }
}

namespace {

std::atomic<Pool*> g_pool{nullptr};

// At exit, the pool of this process stops and its threads are joined (after the
// interpreter, which they never touch, has finished).
void stop_shared_pool() {
  Pool* const pool = g_pool.exchange(nullptr);
  if (pool && pool->owner == getpid()) delete pool;
}

}  // namespace

Pool& Pool::shared() {
  Pool* pool = g_pool.load(std::memory_order_acquire);
  while (!pool || pool->owner != getpid()) {
    // None yet, or the parent's after fork(): its threads are not in this process and its
    // mutex may have been held by one of them, so it is left as it is, never used or freed.
    auto fresh = std::make_unique<Pool>();
    if (g_pool.compare_exchange_strong(pool, fresh.get(), std::memory_order_acq_rel)) {
      static const bool stops_at_exit = std::atexit(stop_shared_pool) == 0;
      (void)stops_at_exit;
      return *fresh.release();
    }
  }
  return *pool;
}

}  // namespace kestrine::parallel
