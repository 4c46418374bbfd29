// The derivative read-outs of the potential jets (kernel-internal), written once for a
// single jet and for one lane of four or eight.
#pragma once

#include <cmath>

#include "kestrine/potential.h"

// Included by evaluation.cpp alone; internal linkage keeps each read-out inside the
// evaluations that use it, for the compiler to inline.
namespace kestrine::recursion {
namespace {

// ---------------------------------------------------------------------------------------
// Derivative read-outs. A derivative is its coefficient times the factorial weight
// a! b! c!, an integer product converted to binary64 and applied in one multiplication.
// The coefficient index and weight of d/dx_j d/dx_k (d/dx_l) depend only on the multiset
// {j, k (, l)}, so every permutation reads the same number and the matrices come out
// exactly symmetric although all nine elements are formed one by one.
// ---------------------------------------------------------------------------------------

struct Readout {
  int index;
  double weight;
};

constexpr Readout readout(int a, int b, int c) {
  constexpr int factorial[4] = {1, 1, 2, 6};
  return Readout{monomial_index(a, b, c), double(factorial[a] * factorial[b] * factorial[c])};
}

struct SecondReadouts {
  Readout r[3][3];
};
struct ThirdReadouts {
  Readout r[3][3][3];
};

constexpr SecondReadouts make_second_readouts() {
  SecondReadouts t{};
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k) {
      int e[3] = {0, 0, 0};
      ++e[j];
      ++e[k];
      t.r[j][k] = readout(e[0], e[1], e[2]);
    }
  return t;
}

constexpr ThirdReadouts make_third_readouts() {
  ThirdReadouts t{};
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 3; ++k)
      for (int l = 0; l < 3; ++l) {
        int e[3] = {0, 0, 0};
        ++e[j];
        ++e[k];
        ++e[l];
        t.r[j][k][l] = readout(e[0], e[1], e[2]);
      }
  return t;
}

constexpr SecondReadouts kSecond = make_second_readouts();
constexpr ThirdReadouts kThird = make_third_readouts();

template <class Jet>
inline double second_derivative(const Jet& U, int j, int k) {
  const Readout& r = kSecond.r[j][k];
  return r.weight * U[r.index];
}

template <class Jet>
inline double third_derivative(const Jet& U, int j, int k, int l) {
  const Readout& r = kThird.r[j][k][l];
  return r.weight * U[r.index];
}

// The read-outs, written once for a single jet and for one lane of several. `Jet` gives
// coefficient i as U[i].
template <class Jet>
void read_acceleration_of(const Jet& U, VectorSlots fx) {
  for (int k = 0; k < 3; ++k) fx[k] = U[1 + k];
}

// Acceleration, then J(i, j) row by row.
template <class Jet>
void read_acceleration_jacobian_of(const Jet& U, VectorSlots fx, MatrixSlots jx) {
  for (int i = 0; i < 3; ++i) {
    fx[i] = U[1 + i];
    for (int j = 0; j < 3; ++j) jx(i, j) = second_derivative(U, i, j);
  }
}

// H = sum_l lambda_l d^3U/dx_j dx_k dx_l into H, one chain of fused multiply-adds over l
// from zero, each step stored.
template <class Jet>
void contract_third_derivatives(const Jet& U, int j, int k, ConstVectorSlots lambda, double& H) {
  H = 0.0;
  for (int l = 0; l < 3; ++l) H = std::fma(lambda[l], third_derivative(U, j, k, l), H);
}

// f, J, g = J^T lambda and H = sum_l lambda_l d^3U/dx_j dx_k dx_l, in the order j, then k,
// then l; g[j] reads J(j, k) back after writing it.
template <class Jet>
void read_adjoint_derivatives_of(const Jet& U, VectorSlots fx, MatrixSlots jx, VectorSlots gx,
                                 MatrixSlots hx, ConstVectorSlots lambda) {
  for (int j = 0; j < 3; ++j) {
    fx[j] = U[1 + j];
    gx[j] = 0.0;
    for (int k = 0; k < 3; ++k) {
      double& J = jx(j, k);
      J = second_derivative(U, j, k);
      gx[j] = std::fma(J, lambda[k], gx[j]);
      contract_third_derivatives(U, j, k, lambda, hx(j, k));
    }
  }
}

// The unit multipliers e_j.
constexpr double kUnit[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};

// T[9 j + 3 m + q] = H(lambda = e_j)(m, q), each element the adjoint read-out's H element
// with those multipliers.
template <class Jet>
void read_third_derivatives_of(const Jet& U, double* T) {
  for (int j = 0; j < 3; ++j)
    for (int m = 0; m < 3; ++m)
      for (int q = 0; q < 3; ++q)
        contract_third_derivatives(U, m, q, {kUnit[j]}, T[9 * j + 3 * m + q]);
}

// Lane l of four (eight) jets.
template <int K, int Lanes>
struct LaneOfJet {
  const LaneJet<K, Lanes>& jets;
  int lane;
  double operator[](int i) const { return jets.v[i][lane]; }
};

}  // namespace
}  // namespace kestrine::recursion
