// Batches of positions evaluated by the kernel, split over threads.
//
// Arrays are row-major: position i is positions[3 i .. 3 i + 2], a 3-vector output of row i
// is out[3 i .. 3 i + 2] and a 3 x 3 output of row i is out[9 i .. 9 i + 8] with element
// (j, k) (j the acceleration component, k the coordinate) at 9 i + 3 j + k. Every number is
// the kernel's own, taken through its batching layer (kestrine/row_groups.h), so the way rows
// fall into groups and threads never changes a result.
#pragma once

#include <cstddef>
#include <functional>

#include "kestrine/evaluation.h"
#include "kestrine/harmonics.h"
#include "kestrine/target.h"
#include "parallel.h"

namespace kestrine::batch {

// What one evaluation of a batch writes; a pointer is null when that output is not wanted.
// Which a kind writes is the kernel's (kestrine::Kind, kestrine/evaluation.h).
struct Outputs {
  double* potential = nullptr;          // k numbers
  double* acceleration = nullptr;       // k x 3
  double* jacobian = nullptr;           // k x 3 x 3
  double* adjoint_gradient = nullptr;   // k x 3
  double* adjoint_hessian = nullptr;    // k x 3 x 3
  double* third_derivatives = nullptr;  // k x 3 x 3 x 3, T[i, j, m, q] at 27 i + 9 j + 3 m + q
};

// How a batch is shared among threads: rows go out in blocks (whole groups of the target's
// four or eight rows, kestrine/row_groups.h, so that groups fall as they would for the whole
// run), one block at a time to whichever thread is free (parallel.h).
struct Schedule {
  int threads = 1;                 // at most; never more than there are blocks
  std::ptrdiff_t block_rows = 0;   // rounded up to whole groups; 0 for rows_per_block(model)
  std::function<void()> poll;      // run on the caller's thread between its blocks; it
                                   // may throw to stop the batch (a pending signal)
  parallel::Pool* pool = nullptr;  // where helper threads come from; null for the shared one
};

// One of the run-time dispatch's targets (kestrine/target.h) in a build that has several.
KESTRINE_TARGET_BEGIN

// Rows per block for `model`: about a millisecond of work (2^18 recursion terms, a term
// being one (n, m)), so that blocks balance the threads and a poll comes often, with
// their cost of one counter increment each negligible.
std::ptrdiff_t rows_per_block(const Harmonics& model);

// Evaluates rows 0 .. count - 1 as `schedule` says (the caller's thread among the
// threads). `multipliers` (k x 3) is read by Kind::adjoint_derivatives alone. With
// `total`, each row's outputs get the central term u = 1 / r added after the kernel's
// (kestrine/evaluation.h), so that they are the total field, GM = 1 and R = 1.
//
// Returns -1 when every row was evaluated, else the lowest row whose radius the kernel
// refuses (x x + y y + z z not positive and finite); the outputs are then incomplete
// (blocks after a refused row may be left out). Allocates nothing on one thread, and on
// more only what starting the pool's threads takes; the model is only read. An exception
// from the poll or a block is rethrown once the helper threads are done with the batch;
// std::bad_alloc when a thread cannot be started for want of memory.
std::ptrdiff_t evaluate(const Harmonics& model, Kind kind, const double* positions,
                        const double* multipliers, std::ptrdiff_t count, const Schedule& schedule,
                        const Outputs& out, bool total = false);

KESTRINE_TARGET_END

}  // namespace kestrine::batch
