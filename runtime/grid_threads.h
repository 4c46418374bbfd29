// The grids of kestrine/grid.h over threads: latitudes handed out one at a time to whichever
// thread is free (parallel.h), so that unequal latitudes balance. Each latitude's numbers
// are the kernel's for that latitude whichever thread computes it.
#pragma once

#include "kestrine/grid.h"
#include "kestrine/harmonics.h"

namespace kestrine::grid {

// Sphere::order_sums of every latitude, count x (order + 1) x order_sum_width numbers, on
// at most `threads` threads.
void order_sums(const Harmonics& model, Quantity quantity, const Circles& circles, int threads,
                double* out);

// Sphere::evaluate of every latitude, as assemble lays them out, on at most `threads`
// threads, each with scratch of its own.
void evaluate(const Harmonics& model, Quantity quantity, const Circles& circles,
              const Meridians& meridians, bool total, int threads, double* out);

}  // namespace kestrine::grid
