// The grids of kestrine/grid.h over threads: latitudes handed out one at a time to whichever
// thread is free (parallel.h), so that unequal latitudes balance. Each latitude's numbers
// are the kernel's for that latitude whichever thread computes it.
#pragma once

#include <functional>

#include "kestrine/grid.h"
#include "kestrine/harmonics.h"

namespace kestrine::grid {

// CircleRows::order_sums of every latitude, count x (order + 1) x order_sum_width numbers, on
// at most `threads` threads. `poll`, when given, runs on the caller's thread before each of
// its latitudes and may throw to stop the grid (parallel::parallel_for_workers rethrows it
// once the helpers are done).
void order_sums(const Harmonics& model, Quantity quantity, const Circles& circles, int threads,
                double* out, const std::function<void()>& poll = {});

// CircleRows::evaluate of every latitude, as assemble lays them out, on at most `threads`
// threads, each with scratch of its own; `poll` as for order_sums.
void evaluate(const Harmonics& model, Quantity quantity, const Circles& circles,
              const Meridians& meridians, bool total, int threads, double* out,
              const std::function<void()>& poll = {});

}  // namespace kestrine::grid
