#include "batch.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>

#include "kestrine/batch.h"
#include "parallel.h"

namespace kestrine::batch { KESTRINE_TARGET_BEGIN
namespace {

// Row-major rows of three: position i at rows[3 i .. 3 i + 2], gathered a group at a time.
template <int Lanes>
struct ContiguousRows {
  const double* rows;
  LaneVectorOf<Lanes> lanes(std::ptrdiff_t first) const {
    LaneVectorOf<Lanes> x;
    for (int l = 0; l < Lanes; ++l)
      for (int k = 0; k < 3; ++k) x.v[k][l] = rows[3 * (first + l) + k];
    return x;
  }
  void row(std::ptrdiff_t i, double* p) const {
    for (int k = 0; k < 3; ++k) p[k] = rows[3 * i + k];
  }
};

// The output slots of row i: a 3-vector at out[3 i ..], a 3 x 3 matrix row-major at
// out[9 i ..] (element (j, k) at 3 j + k); those of a group's rows from `first`.
VectorSlots vector_row(double* out, std::ptrdiff_t i) { return {out + 3 * i, 1}; }
MatrixSlots matrix_row(double* out, std::ptrdiff_t i) { return {out + 9 * i, 3, 1}; }
template <int Lanes>
LaneVectorSlotsOf<Lanes> vector_rows(double* out, std::ptrdiff_t first) {
  LaneVectorSlotsOf<Lanes> slots;
  for (int l = 0; l < Lanes; ++l) slots.lane[l] = vector_row(out, first + l);
  return slots;
}
template <int Lanes>
LaneMatrixSlotsOf<Lanes> matrix_rows(double* out, std::ptrdiff_t first) {
  LaneMatrixSlotsOf<Lanes> slots;
  for (int l = 0; l < Lanes; ++l) slots.lane[l] = matrix_row(out, first + l);
  return slots;
}

struct Batch {
  const Harmonics& model;
  const double* positions;
  const double* multipliers;
  Outputs out;
  bool total;
};

// Adds the central term u = 1 / r and its derivatives (batch.h) to row i's outputs. Every
// product of two coordinates is rounded first, so that the (j, k) and (k, j) elements are
// formed alike and J and H stay exactly symmetric, as the kernel's are.
template <Kind kind>
void add_central_term(const Batch& b, std::ptrdiff_t i) {
  const double* x = b.positions + 3 * i;
  const double r2 = (x[0] * x[0] + x[1] * x[1]) + x[2] * x[2];
  const double r = std::sqrt(r2);
  if constexpr (kind == Kind::potential || kind == Kind::jacobian)
    if (b.out.potential) b.out.potential[i] += 1.0 / r;
  if constexpr (kind == Kind::potential) return;
  const double inverse_r3 = 1.0 / (r2 * r);
  const double inverse_r5 = inverse_r3 / r2;
  for (int j = 0; j < 3; ++j) b.out.acceleration[3 * i + j] -= x[j] * inverse_r3;
  if constexpr (kind == Kind::jacobian || kind == Kind::adjoint) {
    double J[3][3];
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) {
        J[j][k] = 3.0 * (x[j] * x[k]) * inverse_r5 - (j == k ? inverse_r3 : 0.0);
        b.out.jacobian[9 * i + 3 * j + k] += J[j][k];
      }
    if constexpr (kind == Kind::adjoint) {
      const double* lambda = b.multipliers + 3 * i;
      const double projection = (lambda[0] * x[0] + lambda[1] * x[1]) + lambda[2] * x[2];
      const double inverse_r7 = inverse_r5 / r2;
      for (int j = 0; j < 3; ++j) {
        b.out.adjoint_gradient[3 * i + j] +=
            (J[0][j] * lambda[0] + J[1][j] * lambda[1]) + J[2][j] * lambda[2];
        for (int k = 0; k < 3; ++k)
          b.out.adjoint_hessian[9 * i + 3 * j + k] +=
              -15.0 * (x[j] * x[k]) * projection * inverse_r7 +
              3.0 * ((j == k ? projection : 0.0) + x[j] * lambda[k] + lambda[j] * x[k]) *
                  inverse_r5;
      }
    }
  }
}

template <Kind kind>
void evaluate_one(const Batch& b, std::ptrdiff_t i, const double* x) {
  if constexpr (kind == Kind::potential) {
    b.out.potential[i] = potential_jet1(b.model, x)[0];
  } else if constexpr (kind == Kind::acceleration) {
    read_value(potential_jet1(b.model, x), vector_row(b.out.acceleration, i));
  } else if constexpr (kind == Kind::jacobian) {
    const TaylorJet<2> U = potential_jet2(b.model, x);
    read_value_jacobian(U, vector_row(b.out.acceleration, i), matrix_row(b.out.jacobian, i));
    if (b.out.potential) b.out.potential[i] = U[0];
  } else {
    read_adjoint(potential_jet3(b.model, x), vector_row(b.out.acceleration, i),
                 matrix_row(b.out.jacobian, i), vector_row(b.out.adjoint_gradient, i),
                 matrix_row(b.out.adjoint_hessian, i), {b.multipliers + 3 * i});
  }
  if (b.total) add_central_term<kind>(b, i);
}

// The rows of one group from `first`, every one accepted, side by side.
template <Kind kind, int Lanes>
void evaluate_group(const Batch& b, std::ptrdiff_t first, const LaneVectorOf<Lanes>& x) {
  if constexpr (kind == Kind::potential) {
    LaneJet<1, Lanes> U;
    potential_jet1_lanes(b.model, x, U);
    for (int l = 0; l < Lanes; ++l) b.out.potential[first + l] = U.v[0][l];
  } else if constexpr (kind == Kind::acceleration) {
    LaneJet<1, Lanes> U;
    potential_jet1_lanes(b.model, x, U);
    read_value(U, vector_rows<Lanes>(b.out.acceleration, first));
  } else if constexpr (kind == Kind::jacobian) {
    LaneJet<2, Lanes> U;
    potential_jet2_lanes(b.model, x, U);
    read_value_jacobian(U, vector_rows<Lanes>(b.out.acceleration, first),
                        matrix_rows<Lanes>(b.out.jacobian, first));
    if (b.out.potential)
      for (int l = 0; l < Lanes; ++l) b.out.potential[first + l] = U.v[0][l];
  } else {
    LaneJet<3, Lanes> U;
    potential_jet3_lanes(b.model, x, U);
    read_adjoint(U, vector_rows<Lanes>(b.out.acceleration, first),
                 matrix_rows<Lanes>(b.out.jacobian, first),
                 vector_rows<Lanes>(b.out.adjoint_gradient, first),
                 matrix_rows<Lanes>(b.out.adjoint_hessian, first),
                 ContiguousRows<Lanes>{b.multipliers}.lanes(first));
  }
  if (b.total)
    for (int l = 0; l < Lanes; ++l) add_central_term<kind>(b, first + l);
}

// In groups of this target's width (kestrine/batch.h).
template <Kind kind>
std::ptrdiff_t evaluate_rows(const Batch& b, std::ptrdiff_t begin, std::ptrdiff_t end) {
  return for_each_group<kGroupRows>(
      ContiguousRows<kGroupRows>{b.positions}, begin, end,
      [&](std::ptrdiff_t first, const LaneVectorOf<kGroupRows>& x) {
        evaluate_group<kind>(b, first, x);
      },
      [&](std::ptrdiff_t i, const double* x) { evaluate_one<kind>(b, i, x); });
}

std::ptrdiff_t evaluate_rows(Kind kind, const Batch& b, std::ptrdiff_t begin,
                             std::ptrdiff_t end) {
  switch (kind) {
    case Kind::potential: return evaluate_rows<Kind::potential>(b, begin, end);
    case Kind::acceleration: return evaluate_rows<Kind::acceleration>(b, begin, end);
    case Kind::jacobian: return evaluate_rows<Kind::jacobian>(b, begin, end);
    case Kind::adjoint: return evaluate_rows<Kind::adjoint>(b, begin, end);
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
                        const double* multipliers, std::ptrdiff_t count,
                        const Schedule& schedule, const Outputs& out, bool total) {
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

KESTRINE_TARGET_END }  // namespace kestrine::batch
