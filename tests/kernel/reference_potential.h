// The potential recursion written out step by step with the TaylorJet operations and
// nothing else: every product, scale, sum and difference formed as a whole jet, the zero
// jets and b = 0 at n = m + 1 included. The kernel's evaluation, which groups the same
// operations into vector instructions and leaves out steps whose results are known, must
// reproduce it bit for bit.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include "kestrine/harmonics.h"
#include "kestrine/taylor_jet.h"

namespace kestrine::testing {

inline double reference_pow(double x, double p) {
  double (*volatile library)(double, double) = std::pow;
  return library(x, p);
}

template <int K>
TaylorJet<K> reference_potential(const Harmonics& model, const double* position) {
  using Jet = TaylorJet<K>;
  const Jet X = seed<K>(position[0], 0), Y = seed<K>(position[1], 1), Z = seed<K>(position[2], 2);
  const Jet r2 = add(add(mul(X, X), mul(Y, Y)), mul(Z, Z));
  std::uint64_t bits;
  std::memcpy(&bits, &r2[0], sizeof bits);
  if (bits < 1 || bits > 0x7FEFFFFFFFFFFFFFull)
    throw std::invalid_argument("Non-finite or zero harmonic radius");

  Jet rho, s;
  if constexpr (K == 1) {
    rho[0] = 1.0 / r2[0];
    for (int k = 1; k < 4; ++k) rho[k] = rho[0] * (-(rho[0] * r2[k]));
  } else {
    rho = power(r2, -1.0);
  }
  const Jet xr = mul(X, rho), yr = mul(Y, rho), zr = mul(Z, rho);
  if constexpr (K == 1) {
    s[0] = reference_pow(rho[0], 0.5);
    for (int k = 1; k < 4; ++k) s[k] = s[0] * (0.5 * ((1 / rho[0]) * rho[k]));
  } else {
    s = power(rho, 0.5);
  }

  Jet U = constant<K>(0);
  const int N = model.degree, M = model.order;
  if (M < 0) return U;
  auto add_term = [&](int n, int m, const Jet& V, const Jet& W) {
    for (int i = 0; i < Jet::size; ++i) U[i] = (U[i] + model.C(n, m) * V[i]) + model.S(n, m) * W[i];
  };
  Jet V = s, W = constant<K>(0);
  for (int m = 0; m <= M; ++m) {
    if (m >= 1) {
      const double c = m == 1 ? 1.7320508075688772 : std::sqrt((2.0 * m + 1) / (2.0 * m));
      const Jet Vnew = scale(c, sub(mul(xr, V), mul(yr, W)));
      const Jet Wnew = scale(c, add(mul(xr, W), mul(yr, V)));
      V = Vnew;
      W = Wnew;
    }
    if (N < m) continue;
    if (m >= 2) add_term(m, m, V, W);
    Jet Vcur = V, Wcur = W, Vprev = constant<K>(0), Wprev = constant<K>(0);
    for (int n = m + 1; n <= N; ++n) {
      const double nn = double(n) * n, mm = double(m) * m;
      const double a = std::sqrt((4 * nn - 1) / (nn - mm));
      const double b = n == m + 1 ? 0.0
                                  : std::sqrt(((2.0 * n + 1) * ((n - 1.0) * (n - 1.0) - mm)) /
                                              ((2.0 * n - 3) * (nn - mm)));
      const Jet Vnext = sub(scale(a, mul(zr, Vcur)), scale(b, mul(rho, Vprev)));
      const Jet Wnext = sub(scale(a, mul(zr, Wcur)), scale(b, mul(rho, Wprev)));
      Vprev = Vcur;
      Vcur = Vnext;
      Wprev = Wcur;
      Wcur = Wnext;
      if (n >= 2) add_term(n, m, Vcur, Wcur);
    }
  }
  return U;
}

}  // namespace kestrine::testing
