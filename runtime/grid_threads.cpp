#include "grid_threads.h"

#include <vector>

#include "parallel.h"

namespace kestrine::grid {

namespace {

// The poll, when there is one.
auto polling(const std::function<void()>& poll) {
  return [&poll] {
    if (poll) poll();
  };
}

}  // namespace

void order_sums(const Harmonics& model, Quantity quantity, const Circles& circles, int threads,
                double* out, const std::function<void()>& poll) {
  const CircleRows rows(model, quantity, circles);
  const std::ptrdiff_t workers = parallel::capped_by_tasks(threads, circles.count);
  std::vector<std::vector<double>> scratch(std::size_t(workers),
                                           std::vector<double>(rows.order_scratch_size()));
  parallel::parallel_for_workers(
      circles.count, workers,
      [&](std::ptrdiff_t worker, std::ptrdiff_t i) {
        rows.order_sums(i, scratch[std::size_t(worker)].data(), out);
      },
      polling(poll));
}

void evaluate(const Harmonics& model, Quantity quantity, const Circles& circles,
              const Meridians& meridians, bool total, int threads, double* out,
              const std::function<void()>& poll) {
  const CircleRows rows(model, quantity, circles);
  const std::ptrdiff_t workers = parallel::capped_by_tasks(threads, circles.count);
  std::vector<std::vector<double>> scratch(std::size_t(workers),
                                           std::vector<double>(rows.scratch_size(meridians)));
  parallel::parallel_for_workers(
      circles.count, workers,
      [&](std::ptrdiff_t worker, std::ptrdiff_t i) {
        rows.evaluate(i, meridians, total, scratch[std::size_t(worker)].data(), out);
      },
      polling(poll));
}

}  // namespace kestrine::grid
