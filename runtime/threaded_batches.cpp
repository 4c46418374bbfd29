#include "threaded_batches.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#include "kestrine/row_groups.h"
#include "parallel.h"

namespace kestrine::batch {
KESTRINE_TARGET_BEGIN
namespace {

// Row-major rows of three: position i at rows[3 i .. 3 i + 2], gathered a group at a time.
template <int Lanes>
struct ContiguousRows {
  const double* rows;
  LaneVectorOf<Lanes> lanes(std::ptrdiff_t first) const {
    return gather_lanes<Lanes>(*this, first);
  }
  void row(std::ptrdiff_t i, double* p) const {
    for (int k = 0; k < 3; ++k) p[k] = rows[3 * i + k];
  }
};

struct Batch {
  const Harmonics& model;
  const double* positions;
  const double* multipliers;
  Outputs out;
  bool total;
};

// The output slots of row i: a number at out[i], a 3-vector at out[3 i ..], a 3 x 3 matrix
// row-major at out[9 i ..] (element (j, k) at 3 j + k), 27 numbers at out[27 i ..]; unset
// for an output not wanted.
RowOutputs row_outputs(const Outputs& out, std::ptrdiff_t i) {
  RowOutputs row;
  if (out.potential) row.potential = out.potential + i;
  if (out.acceleration) row.acceleration = {out.acceleration + 3 * i, 1};
  if (out.jacobian) row.jacobian = {out.jacobian + 9 * i, 3, 1};
  if (out.adjoint_gradient) row.adjoint_gradient = {out.adjoint_gradient + 3 * i, 1};
  if (out.adjoint_hessian) row.adjoint_hessian = {out.adjoint_hessian + 9 * i, 3, 1};
  if (out.third_derivatives) row.third_derivatives = out.third_derivatives + 27 * i;
  return row;
}

template <Kind kind>
ConstVectorSlots multipliers_of(const Batch& b, std::ptrdiff_t i) {
  if constexpr (kind == Kind::adjoint_derivatives) return {b.multipliers + 3 * i};
  return {};
}

template <Kind kind, int Lanes>
LaneVectorOf<Lanes> group_multipliers(const Batch& b, std::ptrdiff_t first) {
  if constexpr (kind == Kind::adjoint_derivatives)
    return ContiguousRows<Lanes>{b.multipliers}.lanes(first);
  return {};
}

// In groups of this target's width (kestrine/row_groups.h).
template <Kind kind>
std::ptrdiff_t evaluate_rows(const Batch& b, std::ptrdiff_t begin, std::ptrdiff_t end) {
  return for_each_group<kGroupRows>(
      ContiguousRows<kGroupRows>{b.positions}, begin, end,
      [&](std::ptrdiff_t first, const LaneVectorOf<kGroupRows>& x) {
        const auto row_of = [&](int l) { return row_outputs(b.out, first + l); };
        evaluate_group<kind, kGroupRows>(b.model, x, group_multipliers<kind, kGroupRows>(b, first),
                                         group_outputs_of<kGroupRows>(row_of), b.total);
      },
      [&](std::ptrdiff_t i, const double* x) {
        evaluate_row<kind>(b.model, x, multipliers_of<kind>(b, i), row_outputs(b.out, i), b.total);
      });
}

std::ptrdiff_t evaluate_rows(Kind kind, const Batch& b, std::ptrdiff_t begin, std::ptrdiff_t end) {
  switch (kind) {
    case Kind::potential:
      return evaluate_rows<Kind::potential>(b, begin, end);
    case Kind::acceleration:
      return evaluate_rows<Kind::acceleration>(b, begin, end);
    case Kind::acceleration_jacobian:
      return evaluate_rows<Kind::acceleration_jacobian>(b, begin, end);
    case Kind::adjoint_derivatives:
      return evaluate_rows<Kind::adjoint_derivatives>(b, begin, end);
    case Kind::third_derivatives:
      return evaluate_rows<Kind::third_derivatives>(b, begin, end);
  }
  throw std::logic_error("unknown kind of batch evaluation");
}

// `rows` rounded up to whole groups, so that blocks start where groups do.
std::ptrdiff_t whole_groups(std::ptrdiff_t rows) {
  return (rows + kGroupRows - 1) / kGroupRows * kGroupRows;
}

}  // namespace

std::ptrdiff_t rows_per_block(const Harmonics& model) {
  constexpr std::ptrdiff_t kBlockTerms = std::ptrdiff_t{1} << 18;
  const std::ptrdiff_t degree = std::max<std::ptrdiff_t>(model.degree, 0);
  const std::ptrdiff_t order = std::min<std::ptrdiff_t>(std::max(model.order, 0), degree);
  const std::ptrdiff_t terms = (degree + 1) * (order + 1);
  return kGroupRows * std::max<std::ptrdiff_t>(1, kBlockTerms / (kGroupRows * terms));
}

std::ptrdiff_t evaluate(const Harmonics& model, Kind kind, const double* positions,
                        const double* multipliers, std::ptrdiff_t count, const Schedule& schedule,
                        const Outputs& out, bool total) {
  const Batch batch{model, positions, multipliers, out, total};
  const std::ptrdiff_t block_rows =
      schedule.block_rows > 0 ? whole_groups(schedule.block_rows) : rows_per_block(model);
  const std::ptrdiff_t blocks = (count + block_rows - 1) / block_rows;
  // The lowest refused row so far: blocks after it are skipped, those before it still run,
  // so the lowest one of all is found whichever thread takes which block.
  std::atomic<std::ptrdiff_t> lowest_refused{count};
  auto run_block = [&](std::ptrdiff_t block) {
    const std::ptrdiff_t begin = block * block_rows;
    if (begin > lowest_refused.load(std::memory_order_relaxed)) return;
    const std::ptrdiff_t refused =
        evaluate_rows(kind, batch, begin, std::min(count, begin + block_rows));
    std::ptrdiff_t known = lowest_refused.load(std::memory_order_relaxed);
    while (refused >= 0 && refused < known &&
           !lowest_refused.compare_exchange_weak(known, refused)) {
    }
  };
  auto poll = [&] {
    if (schedule.poll) schedule.poll();
  };
  parallel::parallel_for(blocks, schedule.threads, run_block, poll,
                         schedule.pool ? *schedule.pool : parallel::Pool::shared());
  const std::ptrdiff_t refused = lowest_refused.load();
  return refused < count ? refused : -1;
}

KESTRINE_TARGET_END
}  // namespace kestrine::batch
