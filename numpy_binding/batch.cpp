#include "batch.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "kestrine/potential.h"

namespace kestrine::batch {
namespace {

constexpr int kLanes = 4;

// Rows of a batch <-> the kernel's structure-of-arrays lane blocks.
void gather(const double* rows, LaneVector& lanes) {
  for (int l = 0; l < kLanes; ++l)
    for (int k = 0; k < 3; ++k) lanes.v[k][l] = rows[3 * l + k];
}

void scatter(const LaneVector& lanes, double* rows) {
  for (int l = 0; l < kLanes; ++l)
    for (int k = 0; k < 3; ++k) rows[3 * l + k] = lanes.v[k][l];
}

// Lane block element (j, k) is v[j + 3 k]; a row stores it at 3 j + k.
void scatter(const LaneMatrix& lanes, double* rows) {
  for (int l = 0; l < kLanes; ++l)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) rows[9 * l + 3 * j + k] = lanes.v[j + 3 * k][l];
}

// A column-major 3 x 3 matrix into one row-major row.
void store_row_major(const double* column_major, double* row) {
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k) row[3 * j + k] = column_major[j + 3 * k];
}

struct Batch {
  const Harmonics& model;
  const double* positions;
  const double* multipliers;
  Outputs out;
  bool central;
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
void evaluate_one(const Batch& b, std::ptrdiff_t i) {
  const double* x = b.positions + 3 * i;
  if constexpr (kind == Kind::potential) {
    b.out.potential[i] = potential_jet1(b.model, x)[0];
  } else if constexpr (kind == Kind::acceleration) {
    value(b.model, x, b.out.acceleration + 3 * i);
  } else if constexpr (kind == Kind::jacobian) {
    const TaylorJet<2> U = potential_jet2(b.model, x);
    double J[9];
    read_value_jacobian(U, b.out.acceleration + 3 * i, J, 3);
    store_row_major(J, b.out.jacobian + 9 * i);
    if (b.out.potential) b.out.potential[i] = U[0];
  } else {
    double J[9], H[9];
    value_adjoint(b.model, x, b.out.acceleration + 3 * i, J, 3, b.out.adjoint_gradient + 3 * i,
                  H, 3, b.multipliers + 3 * i);
    store_row_major(J, b.out.jacobian + 9 * i);
    store_row_major(H, b.out.adjoint_hessian + 9 * i);
  }
  if (b.central) add_central_term<kind>(b, i);
}

// Rows i .. i + 3 through the kernel's four-lane forms when all four are accepted; false,
// with nothing written, when one is refused.
template <Kind kind>
bool evaluate_four(const Batch& b, std::ptrdiff_t i) {
  LaneVector x;
  gather(b.positions + 3 * i, x);
  if (first_refused_lane(x) < kLanes) return false;
  if constexpr (kind == Kind::potential) {
    LaneJet<1> U;
    potential_jet1_lanes(b.model, x, U);
    for (int l = 0; l < kLanes; ++l) b.out.potential[i + l] = U.v[0][l];
    if (b.central)
      for (int l = 0; l < kLanes; ++l) add_central_term<kind>(b, i + l);
  } else {
    LaneVector f;
    if constexpr (kind == Kind::acceleration) {
      value_lanes(b.model, x, f);
    } else if constexpr (kind == Kind::jacobian) {
      LaneJet<2> U;
      LaneMatrix J;
      potential_jet2_lanes(b.model, x, U);
      read_value_jacobian(U, f, J);
      scatter(J, b.out.jacobian + 9 * i);
      if (b.out.potential)
        for (int l = 0; l < kLanes; ++l) b.out.potential[i + l] = U.v[0][l];
    } else {
      LaneVector lambda, g;
      LaneMatrix J, H;
      gather(b.multipliers + 3 * i, lambda);
      value_adjoint_lanes(b.model, x, f, J, g, H, lambda);
      scatter(J, b.out.jacobian + 9 * i);
      scatter(g, b.out.adjoint_gradient + 3 * i);
      scatter(H, b.out.adjoint_hessian + 9 * i);
    }
    scatter(f, b.out.acceleration + 3 * i);
    if (b.central)
      for (int l = 0; l < kLanes; ++l) add_central_term<kind>(b, i + l);
  }
  return true;
}

// The first refused row of [begin, end), or -1. Rows go four at a time; the last group,
// if short, and a group the four-lane form refused go row by row (the refused one is
// found so, and the rows before it are evaluated).
template <Kind kind>
std::ptrdiff_t evaluate_rows(const Batch& b, std::ptrdiff_t begin, std::ptrdiff_t end) {
  for (std::ptrdiff_t group = begin; group < end; group += kLanes) {
    const std::ptrdiff_t group_end = std::min(end, group + kLanes);
    if (group_end - group == kLanes && evaluate_four<kind>(b, group)) continue;
    for (std::ptrdiff_t i = group; i < group_end; ++i) {
      try {
        evaluate_one<kind>(b, i);
      } catch (const std::invalid_argument&) {
        return i;
      }
    }
  }
  return -1;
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

}  // namespace

std::ptrdiff_t evaluate(const Harmonics& model, Kind kind, const double* positions,
                        const double* multipliers, std::ptrdiff_t count, int threads,
                        const Outputs& out, bool central) {
  const Batch batch{model, positions, multipliers, out, central};
  // Chunks of whole groups of four, so that a thread boundary never splits a group.
  const std::ptrdiff_t groups = (count + kLanes - 1) / kLanes;
  const std::ptrdiff_t chunks = std::max<std::ptrdiff_t>(1, std::min<std::ptrdiff_t>(threads, groups));
  std::vector<std::ptrdiff_t> refused(chunks, -1);
  std::vector<std::exception_ptr> failures(chunks);
  auto run_chunk = [&](std::ptrdiff_t c) {
    const std::ptrdiff_t begin = std::min(count, kLanes * (groups * c / chunks));
    const std::ptrdiff_t end = std::min(count, kLanes * (groups * (c + 1) / chunks));
    try {
      refused[c] = evaluate_rows(kind, batch, begin, end);
    } catch (...) {
      failures[c] = std::current_exception();
    }
  };

  std::vector<std::thread> workers;
  workers.reserve(chunks - 1);
  for (std::ptrdiff_t c = 1; c < chunks; ++c) {
    try {
      workers.emplace_back(run_chunk, c);
    } catch (const std::system_error&) {
      run_chunk(c);  // no thread to be had: the caller's thread does the chunk
    }
  }
  run_chunk(0);
  for (std::thread& worker : workers) worker.join();

  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);
  for (const std::ptrdiff_t row : refused)
    if (row >= 0) return row;
  return -1;
}

}  // namespace kestrine::batch
