// The solver constraint operations of FunctionOperations<kestrine::Harmonics>: batched
// evaluation of constraint elements, registration of their KKT entries, and the scatter of
// their Jacobians and adjoint Hessians into the shared KKT matrix under the column locks.
#include <mutex>

#include "kestrine/adaptor/models.h"
#include "kestrine/potential.h"

namespace ASSET {

namespace {

// Where a variable column of the entry layout begins, and where its Jacobian entries
// begin: each column c first holds the Hessian rows c..2, then the three Jacobian rows.
constexpr int kColumnStart[3] = {0, 6, 11};
constexpr int jacobian_start(int column) { return kColumnStart[column] + 3 - column; }

// Three values of `source` at the element's indices: consecutive from row 0 of its index
// column when flagged so, else at the three rows of the column.
void gather(const double* source, const Eigen::MatrixXi& index,
            const Eigen::VectorXi& contiguous, int element, double* out) {
  if (contiguous[element] == 1) {
    const Eigen::Index first = index(0, element);
    for (int k = 0; k < 3; ++k) out[k] = source[first + k];
  } else {
    for (int k = 0; k < 3; ++k) out[k] = source[index(k, element)];
  }
}

void zero3(double* slice) { slice[0] = slice[1] = slice[2] = 0.0; }

// lambda . J column by column, without fused multiply-adds.
void adjoint_gradient(const double* lambda, const double* jacobian, double* gradient) {
  for (int j = 0; j < 3; ++j) {
    const double* column = jacobian + 3 * j;
    gradient[j] = (lambda[0] * column[0] + lambda[1] * column[1]) + lambda[2] * column[2];
  }
}

// The solver's side of one batch: the KKT values, where each entry lives in them, and the
// locks guarding the variable columns.
struct KktScatter {
  double* values;
  ConstIntVectorView locations;
  ConstIntVectorView lockIndex;
  ColumnLocks& locks;

  // Holds the column's lock, or nothing when the column needs none.
  std::unique_lock<std::mutex> lock_column(int variable) const {
    const int lock = lockIndex[variable];
    if (lock == -1) return {};
    return std::unique_lock<std::mutex>(locks[lock]);
  }

  // value[slot] = contribution + value[slot] for `n` consecutive entries from `entry`.
  void add(int entry, const double* contributions, int n) const {
    for (int t = 0; t < n; ++t) {
      double& slot = values[locations[entry + t]];
      slot = contributions[t] + slot;
    }
  }

  void jacobian(const ConstraintBatchIndex& batch, int element, const double* J) const {
    const int first = batch.kktStart[element];
    for (int c = 0; c < 3; ++c) {
      std::unique_lock<std::mutex> guard;
      if (!batch.unlockedJacobian) guard = lock_column(batch.inputIndex(c, element));
      add(first + jacobian_start(c), J + 3 * c, 3);
    }
  }

  void hessian_and_jacobian(const ConstraintBatchIndex& batch, int element, const double* H,
                            const double* J) const {
    const int first = batch.kktStart[element];
    for (int c = 0; c < 3; ++c) {
      std::unique_lock<std::mutex> guard = lock_column(batch.inputIndex(c, element));
      add(first + kColumnStart[c], H + 3 * c + c, 3 - c);  // H(c..2, c)
      if (batch.unlockedJacobian && guard.owns_lock()) guard.unlock();
      add(first + jacobian_start(c), J + 3 * c, 3);
    }
  }
};

// The four lanes of a group of elements first .. first + 3: lane e holds element first + e.
using kestrine::LaneMatrix;
using kestrine::LaneVector;

LaneVector gather_lanes(const double* source, const Eigen::MatrixXi& index,
                        const Eigen::VectorXi& contiguous, int first) {
  LaneVector lanes;
  for (int e = 0; e < 4; ++e) {
    double v[3];
    gather(source, index, contiguous, first + e, v);
    for (int k = 0; k < 3; ++k) lanes.v[k][e] = v[k];
  }
  return lanes;
}

void lane_of(const LaneVector& lanes, int lane, double* out) {
  for (int k = 0; k < 3; ++k) out[k] = lanes.v[k][lane];
}
void lane_of(const LaneMatrix& lanes, int lane, double* out) {
  for (int e = 0; e < 9; ++e) out[e] = lanes.v[e][lane];
}

// The batch in element order. A group of four consecutive elements whose positions all
// pass the radius test is evaluated side by side by `group(first, positions)`, which then
// finishes its elements one after another; the elements after the last whole group, and
// every element of a group holding a refused position, go one at a time through
// `single(element)`, so that a refused element fails exactly as it does alone (the
// elements before it complete, its own slices zero, the later ones untouched).
template <class Group, class Single>
void for_each_group(ConstVectorView X, const ConstraintBatchIndex& batch, Group group,
                    Single single) {
  int l = 0;
  for (; l + 4 <= batch.count; l += 4) {
    const LaneVector positions = gather_lanes(X.data(), batch.inputIndex, batch.inputContiguous, l);
    if (kestrine::first_refused_lane(positions) == 4) {
      group(l, positions);
    } else {
      for (int e = l; e < l + 4; ++e) single(e);
    }
  }
  for (; l < batch.count; ++l) single(l);
}

// Element l's slices of FX and AGX, set to zero.
double* zeroed_values(VectorView FX, const ConstraintBatchIndex& batch, int l) {
  double* fx = FX.data() + batch.outputStart[l];
  zero3(fx);
  return fx;
}
double* zeroed_adjoint_gradient(VectorView AGX, const ConstraintBatchIndex& batch, int l) {
  double* agx = AGX.data() + batch.adjointGradientStart[l];
  zero3(agx);
  return agx;
}

// One element alone: its position gathered, its FX slice zeroed, then
// `evaluate(position, fx)`.
template <class Evaluate>
void single_element(ConstVectorView X, VectorView FX, const ConstraintBatchIndex& batch, int l,
                    Evaluate evaluate) {
  double position[3] = {};
  gather(X.data(), batch.inputIndex, batch.inputContiguous, l, position);
  evaluate(position, zeroed_values(FX, batch, l));
}

// The same with the multipliers gathered and the AGX slice zeroed as well:
// `evaluate(position, lambda, fx, agx)`.
template <class Evaluate>
void single_adjoint_element(ConstVectorView X, ConstVectorView L, VectorView FX, VectorView AGX,
                            const ConstraintBatchIndex& batch, int l, Evaluate evaluate) {
  single_element(X, FX, batch, l, [&](const double* position, double* fx) {
    double lambda[3] = {};
    gather(L.data(), batch.multiplierIndex, batch.multiplierContiguous, l, lambda);
    evaluate(position, lambda, fx, zeroed_adjoint_gradient(AGX, batch, l));
  });
}

// The multipliers and adjoint gradients of an operation that forms them.
struct AdjointSide {
  ConstVectorView L;
  VectorView AGX;
};

// The evaluation shared by the operations of order 2: values, and the Jacobian for
// `finish(element, lambda, agx, J)`; lambda and agx are gathered and zeroed only with an
// adjoint side (else they are null).
template <class Finish>
void order_two_batch(const kestrine::Harmonics& model, ConstVectorView X, VectorView FX,
                     const AdjointSide* adjoint, const ConstraintBatchIndex& batch,
                     Finish finish) {
  for_each_group(
      X, batch,
      [&](int first, const LaneVector& positions) {
        LaneVector f, multipliers;
        LaneMatrix jacobians;
        kestrine::value_jacobian_lanes(model, positions, f, jacobians);
        if (adjoint)
          multipliers = gather_lanes(adjoint->L.data(), batch.multiplierIndex,
                                     batch.multiplierContiguous, first);
        for (int e = 0; e < 4; ++e) {
          const int l = first + e;
          lane_of(f, e, zeroed_values(FX, batch, l));
          double lambda[3] = {}, J[9];
          double* agx = nullptr;
          if (adjoint) {
            lane_of(multipliers, e, lambda);
            agx = zeroed_adjoint_gradient(adjoint->AGX, batch, l);
          }
          lane_of(jacobians, e, J);
          finish(l, adjoint ? lambda : nullptr, agx, J);
        }
      },
      [&](int l) {
        auto evaluate = [&](const double* position, const double* lambda, double* fx,
                            double* agx) {
          double J[9] = {};
          kestrine::acceleration_jacobian(model, position, fx, J);
          finish(l, lambda, agx, J);
        };
        if (adjoint) {
          single_adjoint_element(X, adjoint->L, FX, adjoint->AGX, batch, l, evaluate);
        } else {
          single_element(X, FX, batch, l, [&](const double* position, double* fx) {
            evaluate(position, nullptr, fx, nullptr);
          });
        }
      });
}

// Appends (row, column) pairs at the running entry number.
struct EntryWriter {
  IntVectorView rows;
  IntVectorView cols;
  int& next;

  void append(int row, int col) {
    rows[next] = row;
    cols[next] = col;
    ++next;
  }
};

}  // namespace

using Ops = FunctionOperations<kestrine::Harmonics>;

void Ops::batch_values(const Harmonics& model, ConstVectorView X, VectorView FX,
                       const ConstraintBatchIndex& batch) {
  for_each_group(
      X, batch,
      [&](int first, const LaneVector& positions) {
        LaneVector f;
        kestrine::value_lanes(model, positions, f);
        for (int e = 0; e < 4; ++e) lane_of(f, e, zeroed_values(FX, batch, first + e));
      },
      [&](int l) {
        single_element(X, FX, batch, l, [&](const double* position, double* fx) {
          kestrine::value(model, position, fx);
        });
      });
}

void Ops::batch_values_adjoint_gradient(const Harmonics& model, ConstVectorView X,
                                        ConstVectorView L, VectorView FX, VectorView AGX,
                                        const ConstraintBatchIndex& batch) {
  const AdjointSide adjoint{L, AGX};
  order_two_batch(model, X, FX, &adjoint, batch,
                  [&](int, const double* lambda, double* agx, const double* J) {
                    adjoint_gradient(lambda, J, agx);
                  });
}

void Ops::batch_values_jacobian(const Harmonics& model, ConstVectorView X, VectorView FX,
                                KKTMatrix& kkt, ConstIntVectorView kktLocations,
                                ConstIntVectorView columnLockIndex, ColumnLocks& columnLocks,
                                const ConstraintBatchIndex& batch) {
  const KktScatter scatter{kkt.valuePtr(), kktLocations, columnLockIndex, columnLocks};
  order_two_batch(model, X, FX, nullptr, batch,
                  [&](int l, const double*, double*, const double* J) {
                    scatter.jacobian(batch, l, J);
                  });
}

void Ops::batch_values_adjoint_gradient_jacobian(
    const Harmonics& model, ConstVectorView X, ConstVectorView L, VectorView FX, VectorView AGX,
    KKTMatrix& kkt, ConstIntVectorView kktLocations, ConstIntVectorView columnLockIndex,
    ColumnLocks& columnLocks, const ConstraintBatchIndex& batch) {
  const KktScatter scatter{kkt.valuePtr(), kktLocations, columnLockIndex, columnLocks};
  const AdjointSide adjoint{L, AGX};
  order_two_batch(model, X, FX, &adjoint, batch,
                  [&](int l, const double* lambda, double* agx, const double* J) {
                    adjoint_gradient(lambda, J, agx);
                    scatter.jacobian(batch, l, J);
                  });
}

void Ops::batch_values_adjoint_gradient_jacobian_hessian(
    const Harmonics& model, ConstVectorView X, ConstVectorView L, VectorView FX, VectorView AGX,
    KKTMatrix& kkt, ConstIntVectorView kktLocations, ConstIntVectorView columnLockIndex,
    ColumnLocks& columnLocks, const ConstraintBatchIndex& batch) {
  const KktScatter scatter{kkt.valuePtr(), kktLocations, columnLockIndex, columnLocks};
  for_each_group(
      X, batch,
      [&](int first, const LaneVector& positions) {
        const LaneVector multipliers =
            gather_lanes(L.data(), batch.multiplierIndex, batch.multiplierContiguous, first);
        LaneVector f, g;
        LaneMatrix jacobians, hessians;
        kestrine::value_adjoint_lanes(model, positions, f, jacobians, g, hessians, multipliers);
        for (int e = 0; e < 4; ++e) {
          const int l = first + e;
          lane_of(f, e, zeroed_values(FX, batch, l));
          lane_of(g, e, zeroed_adjoint_gradient(AGX, batch, l));
          double J[9], H[9];
          lane_of(jacobians, e, J);
          lane_of(hessians, e, H);
          scatter.hessian_and_jacobian(batch, l, H, J);
        }
      },
      [&](int l) {
        single_adjoint_element(
            X, L, FX, AGX, batch, l,
            [&](const double* position, const double* lambda, double* fx, double* agx) {
              double J[9] = {};
              double H[9] = {};
              kestrine::adjoint_derivatives(model, position, fx, J, agx, H, lambda);
              scatter.hessian_and_jacobian(batch, l, H, J);
            });
      });
}

void Ops::register_kkt_entries(const Harmonics&, IntVectorView kktRows, IntVectorView kktCols,
                               int& nextEntry, int rowOffset, bool jacobian, bool hessian,
                               ConstraintBatchIndex& batch) {
  if (batch.kktStart.size() != batch.count) {
    // Release first; into the now empty vector a failed allocation leaves it empty.
    batch.kktStart.resize(0);
    if (batch.count > 0) batch.kktStart.setZero(batch.count);
  }
  EntryWriter out{kktRows, kktCols, nextEntry};
  for (int l = 0; l < batch.count; ++l) {
    batch.kktStart[l] = nextEntry;
    for (int c = 0; c < 3; ++c) {
      const int variable = batch.inputIndex(c, l);
      if (hessian) {
        for (int r = c; r < 3; ++r) out.append(batch.inputIndex(r, l), variable);
      }
      if (jacobian) {
        for (int i = 0; i < 3; ++i) out.append(rowOffset + batch.multiplierIndex(i, l), variable);
      }
    }
  }
}

}  // namespace ASSET
