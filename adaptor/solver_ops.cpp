// The solver constraint operations of FunctionOperations<kestrine::Harmonics>: batched
// evaluation of constraint elements, registration of their KKT entries, and the scatter of
// their Jacobians and adjoint Hessians into the shared KKT matrix under the column locks.
#include <array>
#include <mutex>
#include <type_traits>

#include "kernel_entries.h"
#include "kestrine/adaptor/models.h"
#include "kestrine/row_groups.h"

namespace ASSET {

namespace {

// The entry layout of one element (models.h), written here once: column by column over its
// variables, first the Hessian's rows c..2 of column c (its lower triangle), then the
// Jacobian's rows 0..2. `visit(is_hessian, row, column)` is called in entry order.
template <class Visit>
constexpr void for_each_entry(bool jacobian, bool hessian, Visit&& visit) {
  for (int c = 0; c < 3; ++c) {
    if (hessian)
      for (int r = c; r < 3; ++r) visit(true, r, c);
    if (jacobian)
      for (int r = 0; r < 3; ++r) visit(false, r, c);
  }
}

// Where column c's Hessian entries and its Jacobian entries begin in the full layout, which
// the scatters address.
struct ColumnOffsets {
  int hessian[3];
  int jacobian[3];
};
constexpr ColumnOffsets full_layout() {
  ColumnOffsets offsets{};
  int entry = 0;
  for_each_entry(true, true, [&](bool is_hessian, int row, int column) {
    if (is_hessian && row == column) offsets.hessian[column] = entry;
    if (!is_hessian && row == 0) offsets.jacobian[column] = entry;
    ++entry;
  });
  return offsets;
}
constexpr ColumnOffsets kLayout = full_layout();

// Three values of `source` at the element's indices: consecutive from row 0 of its index
// column when flagged so, else at the three rows of the column.
void gather(const double* source, const Eigen::MatrixXi& index, const Eigen::VectorXi& contiguous,
            int element, double* out) {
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
      add(first + kLayout.jacobian[c], J + 3 * c, 3);
    }
  }

  void hessian_and_jacobian(const ConstraintBatchIndex& batch, int element, const double* H,
                            const double* J) const {
    const int first = batch.kktStart[element];
    for (int c = 0; c < 3; ++c) {
      std::unique_lock<std::mutex> guard = lock_column(batch.inputIndex(c, element));
      add(first + kLayout.hessian[c], H + 3 * c + c, 3 - c);  // H(c..2, c)
      if (batch.unlockedJacobian && guard.owns_lock()) guard.unlock();
      add(first + kLayout.jacobian[c], J + 3 * c, 3);
    }
  }
};

using kestrine::LaneVectorOf;
using kestrine::dispatch::GroupEntries;
using kestrine::dispatch::PositionEntries;
using kestrine::dispatch::ToolkitEntries;

// Element l's three values of `source`, as the batching layer takes them, `Lanes` a group.
template <int Lanes>
struct IndexedRows {
  const double* source;
  const Eigen::MatrixXi& index;
  const Eigen::VectorXi& contiguous;

  void row(std::ptrdiff_t l, double* p) const { gather(source, index, contiguous, int(l), p); }
  LaneVectorOf<Lanes> lanes(std::ptrdiff_t first) const {
    return kestrine::gather_lanes<Lanes>(*this, first);
  }
};

template <int Lanes>
IndexedRows<Lanes> positions_of(ConstVectorView X, const ConstraintBatchIndex& batch) {
  return {X.data(), batch.inputIndex, batch.inputContiguous};
}
template <int Lanes>
IndexedRows<Lanes> multipliers_of(ConstVectorView L, const ConstraintBatchIndex& batch) {
  return {L.data(), batch.multiplierIndex, batch.multiplierContiguous};
}

// Element l's slices of FX and AGX.
double* values_of(VectorView FX, const ConstraintBatchIndex& batch, std::ptrdiff_t l) {
  return FX.data() + batch.outputStart[l];
}
double* adjoint_gradient_of(VectorView AGX, const ConstraintBatchIndex& batch, std::ptrdiff_t l) {
  return AGX.data() + batch.adjointGradientStart[l];
}

// The kernel's forms of the chosen target (kernel_entries.h) for groups of `Lanes` elements
// and for one element alone. fx[e] and gx[e] are element e's slices of FX and AGX, jx[e] and
// hx[e] local 3 x 3 matrices, column-major.
template <int Lanes>
struct GroupForms {
  static constexpr int lanes = Lanes;
  using Slices = const std::array<double*, Lanes>&;
  using Matrices = double (&)[Lanes][9];
  const PositionEntries& positions;
  const GroupEntries<Lanes>& group;

  void acceleration(const kestrine::Harmonics& model, const LaneVectorOf<Lanes>& x,
                    Slices fx) const {
    group.acceleration(model, x.v, fx.data());
  }
  void acceleration_jacobian(const kestrine::Harmonics& model, const LaneVectorOf<Lanes>& x,
                             Slices fx, Matrices jx) const {
    group.acceleration_jacobian(model, x.v, fx.data(), jx);
  }
  void adjoint_derivatives(const kestrine::Harmonics& model, const LaneVectorOf<Lanes>& x,
                           Slices fx, Matrices jx, Slices gx, Matrices hx,
                           const LaneVectorOf<Lanes>& lambda) const {
    group.adjoint_derivatives(model, x.v, fx.data(), jx, gx.data(), hx, lambda.v);
  }
};

// Calls `operation(forms)` with the chosen target's forms, in groups of its width: eight
// where it has eight-row entries, four elsewhere.
template <class Operation>
void with_group_forms(Operation&& operation) {
  const ToolkitEntries& entries = kestrine::adaptor::kernel_entries();
  if (entries.eight_rows.acceleration)
    operation(GroupForms<8>{entries.positions, entries.eight_rows});
  else
    operation(GroupForms<4>{entries.positions, entries.four_rows});
}

// The slices of the elements first .. first + Lanes - 1 in FX or AGX.
template <int Lanes, class Slice>
std::array<double*, Lanes> slices(Slice slice, std::ptrdiff_t first) {
  std::array<double*, Lanes> p;
  for (int e = 0; e < Lanes; ++e) p[e] = slice(first + e);
  return p;
}

// The multipliers and adjoint gradients of an operation that forms them.
struct AdjointSide {
  ConstVectorView L;
  VectorView AGX;
};

// The batch in element order through the kernel's batching layer, in groups of `Lanes`:
// `group(first, x)` for an accepted group, `single(l, position)` for an accepted element
// alone. A refused element ends the batch as it ends alone: the elements before it
// complete, its own FX (and, with an adjoint side, AGX) slice zero, the later ones untouched.
template <int Lanes, class Group, class Single>
void run_batch(ConstVectorView X, VectorView FX, const AdjointSide* adjoint,
               const ConstraintBatchIndex& batch, Group group, Single single) {
  const std::ptrdiff_t refused =
      kestrine::for_each_group<Lanes>(positions_of<Lanes>(X, batch), 0, batch.count, group, single);
  if (refused < 0) return;
  zero3(values_of(FX, batch, refused));
  if (adjoint) zero3(adjoint_gradient_of(adjoint->AGX, batch, refused));
  kestrine::throw_radius_error();
}

// The evaluation shared by the operations of order 2: values, and the Jacobian for
// `finish(element, lambda, agx, J)`; lambda and agx are null without an adjoint side.
template <class Forms, class Finish>
void order_two_batch(const Forms& forms, const kestrine::Harmonics& model, ConstVectorView X,
                     VectorView FX, const AdjointSide* adjoint, const ConstraintBatchIndex& batch,
                     Finish finish) {
  constexpr int kLanes = Forms::lanes;
  auto finish_element = [&](std::ptrdiff_t l, const double* J) {
    if (!adjoint) return finish(int(l), nullptr, nullptr, J);
    double lambda[3];
    multipliers_of<kLanes>(adjoint->L, batch).row(l, lambda);
    finish(int(l), lambda, adjoint_gradient_of(adjoint->AGX, batch, l), J);
  };
  auto fx = [&](std::ptrdiff_t l) { return values_of(FX, batch, l); };
  run_batch<kLanes>(
      X, FX, adjoint, batch,
      [&](std::ptrdiff_t first, const LaneVectorOf<kLanes>& positions) {
        double J[kLanes][9];
        forms.acceleration_jacobian(model, positions, slices<kLanes>(fx, first), J);
        for (int e = 0; e < kLanes; ++e) finish_element(first + e, J[e]);
      },
      [&](std::ptrdiff_t l, const double* position) {
        double J[9];
        forms.positions.acceleration_jacobian(model, position, fx(l), J, 3);
        finish_element(l, J);
      });
}

// Values and Jacobians, each Jacobian scattered into the KKT matrix; with `adjoint`, the
// adjoint gradients too.
void scattered_jacobian_batch(const kestrine::Harmonics& model, ConstVectorView X, VectorView FX,
                              const AdjointSide* adjoint, const KktScatter& scatter,
                              const ConstraintBatchIndex& batch) {
  with_group_forms([&](const auto& forms) {
    order_two_batch(forms, model, X, FX, adjoint, batch,
                    [&](int l, const double* lambda, double* agx, const double* J) {
                      if (agx) adjoint_gradient(lambda, J, agx);
                      scatter.jacobian(batch, l, J);
                    });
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
  auto fx = [&](std::ptrdiff_t l) { return values_of(FX, batch, l); };
  with_group_forms([&](const auto& forms) {
    constexpr int kLanes = std::decay_t<decltype(forms)>::lanes;
    run_batch<kLanes>(
        X, FX, nullptr, batch,
        [&](std::ptrdiff_t first, const LaneVectorOf<kLanes>& positions) {
          forms.acceleration(model, positions, slices<kLanes>(fx, first));
        },
        [&](std::ptrdiff_t l, const double* position) {
          forms.positions.acceleration(model, position, fx(l));
        });
  });
}

void Ops::batch_values_adjoint_gradient(const Harmonics& model, ConstVectorView X,
                                        ConstVectorView L, VectorView FX, VectorView AGX,
                                        const ConstraintBatchIndex& batch) {
  const AdjointSide adjoint{L, AGX};
  with_group_forms([&](const auto& forms) {
    order_two_batch(forms, model, X, FX, &adjoint, batch,
                    [&](int, const double* lambda, double* agx, const double* J) {
                      adjoint_gradient(lambda, J, agx);
                    });
  });
}

void Ops::batch_values_jacobian(const Harmonics& model, ConstVectorView X, VectorView FX,
                                KKTMatrix& kkt, ConstIntVectorView kktLocations,
                                ConstIntVectorView columnLockIndex, ColumnLocks& columnLocks,
                                const ConstraintBatchIndex& batch) {
  const KktScatter scatter{kkt.valuePtr(), kktLocations, columnLockIndex, columnLocks};
  scattered_jacobian_batch(model, X, FX, nullptr, scatter, batch);
}

void Ops::batch_values_adjoint_gradient_jacobian(const Harmonics& model, ConstVectorView X,
                                                 ConstVectorView L, VectorView FX, VectorView AGX,
                                                 KKTMatrix& kkt, ConstIntVectorView kktLocations,
                                                 ConstIntVectorView columnLockIndex,
                                                 ColumnLocks& columnLocks,
                                                 const ConstraintBatchIndex& batch) {
  const KktScatter scatter{kkt.valuePtr(), kktLocations, columnLockIndex, columnLocks};
  const AdjointSide adjoint{L, AGX};
  scattered_jacobian_batch(model, X, FX, &adjoint, scatter, batch);
}

void Ops::batch_values_adjoint_gradient_jacobian_hessian(
    const Harmonics& model, ConstVectorView X, ConstVectorView L, VectorView FX, VectorView AGX,
    KKTMatrix& kkt, ConstIntVectorView kktLocations, ConstIntVectorView columnLockIndex,
    ColumnLocks& columnLocks, const ConstraintBatchIndex& batch) {
  const KktScatter scatter{kkt.valuePtr(), kktLocations, columnLockIndex, columnLocks};
  const AdjointSide adjoint{L, AGX};
  auto fx = [&](std::ptrdiff_t l) { return values_of(FX, batch, l); };
  auto agx = [&](std::ptrdiff_t l) { return adjoint_gradient_of(AGX, batch, l); };
  with_group_forms([&](const auto& forms) {
    constexpr int kLanes = std::decay_t<decltype(forms)>::lanes;
    run_batch<kLanes>(
        X, FX, &adjoint, batch,
        [&](std::ptrdiff_t first, const LaneVectorOf<kLanes>& positions) {
          double J[kLanes][9], H[kLanes][9];
          forms.adjoint_derivatives(model, positions, slices<kLanes>(fx, first), J,
                                    slices<kLanes>(agx, first), H,
                                    multipliers_of<kLanes>(L, batch).lanes(first));
          for (int e = 0; e < kLanes; ++e)
            scatter.hessian_and_jacobian(batch, int(first) + e, H[e], J[e]);
        },
        [&](std::ptrdiff_t l, const double* position) {
          double lambda[3], J[9], H[9];
          multipliers_of<kLanes>(L, batch).row(l, lambda);
          forms.positions.adjoint_derivatives(model, position, fx(l), J, 3, agx(l), H, 3, lambda);
          scatter.hessian_and_jacobian(batch, int(l), H, J);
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
    for_each_entry(jacobian, hessian, [&](bool is_hessian, int row, int column) {
      out.append(is_hessian ? batch.inputIndex(row, l) : rowOffset + batch.multiplierIndex(row, l),
                 batch.inputIndex(column, l));
    });
  }
}

}  // namespace ASSET
