/*
 * Builds small three-variable, three-row constraint batches, runs the solver operations on them
 * and computes separately what those runs should give. The batch comes first; constructing the KKT
 * holder then registers its entries, which fills the batch's kktStart and the slot of each entry.
 * Expected element results come from the point routines at gathered inputs, and the expected KKT
 * array adds them onto the holder's starting values. Since that step reads kktStart, the holder
 * must be constructed before it.
 */
#include "solver_fixture.h"

namespace kestrine::testing {

// Stores each element as column l of the 3 by n index matrices. kktStart is not set here;
// registering the entries fills it.
ConstraintBatchIndex make_batch(const std::vector<Element>& elements, bool unlockedJacobian) {
  const int n = int(elements.size());
  ConstraintBatchIndex batch;
  batch.count = n;
  batch.unlockedJacobian = unlockedJacobian;
  batch.inputIndex.resize(3, n);
  batch.multiplierIndex.resize(3, n);
  batch.inputContiguous.resize(n);
  batch.multiplierContiguous.resize(n);
  batch.outputStart.resize(n);
  batch.adjointGradientStart.resize(n);
  for (int l = 0; l < n; ++l) {
    const Element& e = elements[l];
    for (int k = 0; k < 3; ++k) {
      batch.inputIndex(k, l) = e.variables[k];
      batch.multiplierIndex(k, l) = e.rows[k];
    }
    batch.inputContiguous[l] = e.variablesContiguous;
    batch.multiplierContiguous[l] = e.rowsContiguous;
    batch.outputStart[l] = e.outputStart;
    batch.adjointGradientStart[l] = e.gradientStart;
  }
  return batch;
}

// Takes the batch by non-const reference because registration writes its kktStart. Every
// registered row and column must be below dimension: 19 elements with 57 variables and 57 rows use
// rowOffset 57 and dimension 114.
Kkt::Kkt(const ASSET::SolverConstraintSpec::Concept& solver, ConstraintBatchIndex& batch,
         int rowOffset, int dimension) {
  const int entries = batch.count * solver.kkt_entry_count(true, true);
  Eigen::VectorXi rows(entries), cols(entries);
  int next = 0;
  solver.register_kkt_entries(IntVectorView(rows.data(), entries),
                              IntVectorView(cols.data(), entries), next, rowOffset, true, true,
                              batch);
  std::vector<Eigen::Triplet<double, int>> pattern;
  for (int e = 0; e < entries; ++e) pattern.emplace_back(rows[e], cols[e], 0.0);
  matrix.resize(dimension, dimension);
  // Triplets with the same row and column merge into one slot, so nonZeros can be smaller than
  // entries. The explicit zeros are kept as part of the pattern.
  matrix.setFromTriplets(pattern.begin(), pattern.end());
  matrix.makeCompressed();
  locations.resize(entries);
  for (int e = 0; e < entries; ++e) {
    // Every pair is already in the pattern, so coeffRef finds it without inserting, and the offset
    // into the value array stays valid.
    locations[e] = int(&matrix.coeffRef(rows[e], cols[e]) - matrix.valuePtr());
  }
  for (int s = 0; s < matrix.nonZeros(); ++s) {
    // Steps of 1/64 are exact in a double; slot 3 starts at 0.546875.
    matrix.valuePtr()[s] = 0.5 + s / 64.0;
    initial.push_back(matrix.valuePtr()[s]);
  }
}

ElementResults expected_results(const Harmonics& model, const double* position,
                                const double* lambda) {
  ElementResults r{};
  acceleration(model, position, r.value);
  acceleration_jacobian(model, position, r.f2, r.J2, 3);
  for (int j = 0; j < 3; ++j) {
    const double* column = r.J2 + 3 * j;
    // Entry j is column j of the Jacobian dotted with lambda. The brackets fix the order of
    // summation, and so the rounding.
    r.g2[j] = (lambda[0] * column[0] + lambda[1] * column[1]) + lambda[2] * column[2];
  }
  adjoint_derivatives(model, position, r.f3, r.J3, 3, r.g3, r.H3, 3, lambda);
  return r;
}

std::vector<ElementResults> expected_batch_results(const Harmonics& model, const double* X,
                                                   const double* L,
                                                   const ConstraintBatchIndex& batch,
                                                   int count) {
  auto gathered = [](const double* source, const Eigen::MatrixXi& index,
                     const Eigen::VectorXi& contiguous, int l, int k) {
    // With index column (5, 3, 4), flag 0 reads source 5, 3, 4, while flag 1 would read 5, 6, 7.
    return source[contiguous[l] == 1 ? index(0, l) + k : index(k, l)];
  };
  std::vector<ElementResults> results;
  for (int l = 0; l < count; ++l) {
    double p[3], lambda[3];
    for (int k = 0; k < 3; ++k) {
      p[k] = gathered(X, batch.inputIndex, batch.inputContiguous, l, k);
      lambda[k] = gathered(L, batch.multiplierIndex, batch.multiplierContiguous, l, k);
    }
    results.push_back(expected_results(model, p, lambda));
  }
  return results;
}

std::vector<double> expected_kkt(const Kkt& kkt, const ConstraintBatchIndex& batch,
                                 const std::vector<ElementResults>& results, Position p,
                                 int complete) {
  std::vector<double> values = kkt.initial;
  if (!scatters_jacobian(p)) return values;
  for (int l = 0; l < complete; ++l) {
    for (int t = 0; t < 15; ++t) {
      const LayoutEntry& entry = kLayout[t];
      // Skipped Hessian entries still count in t, so the Jacobian entries keep their offsets from
      // kktStart.
      if (entry.hessian && p != Position::Hessian) continue;
      const double* matrix = entry.hessian ? results[l].H3 : results[l].J(p);
      double& slot = values[kkt.locations[batch.kktStart[l] + t]];
      // Matrices are column-major: t = 7 is H(2, 1), read from index 5. Entries sharing a slot
      // accumulate through the reference.
      slot = matrix[entry.i + 3 * entry.j] + slot;
    }
  }
  return values;
}

// The matrix is not reset to its initial values here, so a second run on the same Kkt starts from
// what the first one left.
void run(const ASSET::SolverConstraintSpec::Concept& solver, Position p, ConstVectorView X,
         ConstVectorView L, VectorView FX, VectorView AGX, Kkt& kkt,
         ConstIntVectorView columnLockIndex, ColumnLocks& locks,
         const ConstraintBatchIndex& batch) {
  const ConstIntVectorView locations(kkt.locations.data(), kkt.locations.size());
  switch (p) {
    case Position::Values:
      solver.batch_values(X, FX, batch);
      return;
    case Position::AdjointGradient:
      solver.batch_values_adjoint_gradient(X, L, FX, AGX, batch);
      return;
    case Position::Jacobian:
      solver.batch_values_jacobian(X, FX, kkt.matrix, locations, columnLockIndex, locks, batch);
      return;
    case Position::AdjointGradientJacobian:
      solver.batch_values_adjoint_gradient_jacobian(X, L, FX, AGX, kkt.matrix, locations,
                                                    columnLockIndex, locks, batch);
      return;
    case Position::Hessian:
      solver.batch_values_adjoint_gradient_jacobian_hessian(X, L, FX, AGX, kkt.matrix,
                                                            locations, columnLockIndex, locks,
                                                            batch);
      return;
  }
}

}  // namespace kestrine::testing
