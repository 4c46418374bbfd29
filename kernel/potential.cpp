#include "kestrine/potential.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "finite_bits.h"
#include "jet_packets.h"

namespace kestrine {
namespace {

// ---------------------------------------------------------------------------------------
// The potential and its recursion
//
//   (1)  U = sum_{n=2..N} sum_{m=0..min(n,M)} C(n,m) V(n,m) + S(n,m) W(n,m),
//   (2)  V(n,m) + i W(n,m) = r^-(n+1) Pbar(n,m)(z/r) (cos m lambda + i sin m lambda),
//
// with Pbar(n,m) = N(n,m) P(n,m) the fully normalised associated Legendre function without
// the Condon-Shortley phase, N(n,m)^2 = (2 - delta(m,0)) (2n + 1) (n - m)! / (n + m)!. The
// terms are generated in Cartesian coordinates, without latitude, longitude or any
// trigonometric function, from x/r^2, y/r^2, z/r^2, 1/r^2 and 1/r:
//
//   (3)  V(0,0) = 1/r,  W(0,0) = 0;
//   (4)  V(m,m) = c(m) (x/r^2 V(m-1,m-1) - y/r^2 W(m-1,m-1)),
//        W(m,m) = c(m) (x/r^2 W(m-1,m-1) + y/r^2 V(m-1,m-1));
//   (5)  V(n,m) = a(n,m) z/r^2 V(n-1,m) - b(n,m) 1/r^2 V(n-2,m),  and W(n,m) alike,
//        with V(m-1,m) = W(m-1,m) = 0.
//
// (4) is the sectoral step: (x + i y)/r^2 times the term of degree and order m - 1, since
// r^-(m+1) Pbar(m,m) e^(i m lambda) = c(m) ((x + i y)/r^2) r^-m Pbar(m-1,m-1) e^(i (m-1)
// lambda). (5) is the three-term recursion in degree of the Legendre functions,
// Pbar(n,m)(t) = a(n,m) t Pbar(n-1,m)(t) - b(n,m) Pbar(n-2,m)(t), multiplied by r^-(n+1)
// with t = z/r. Unnormalised, (3) to (5) are the recursions of Cunningham (1970) as given
// by Montenbruck and Gill (2000), section 3.2.4, whose factors are 2m - 1 for the sectoral
// step and (2n - 1)/(n - m), (n + m - 1)/(n - m) for the column; full normalisation
// multiplies each by the ratio of the normalisations of the terms it joins:
//
//   (6)  c(m)   = (2m - 1) N(m,m) / N(m-1,m-1)     = sqrt((2m + 1) / (2m)),   m >= 2,
//        c(1)   = N(1,1) / N(0,0)                  = sqrt(3)  (the delta(m,0) of N),
//   (7)  a(n,m) = (2n - 1)/(n - m) N(n,m) / N(n-1,m) = sqrt((4n^2 - 1) / (n^2 - m^2)),
//   (8)  b(n,m) = (n + m - 1)/(n - m) N(n,m) / N(n-2,m)
//               = sqrt(((2n + 1) ((n-1)^2 - m^2)) / ((2n - 3) (n^2 - m^2))),
//
// which are the sectoral and standard forward column factors of Holmes and Featherstone
// (2002). Run in Taylor arithmetic of order K, the recursion gives U together with all its
// partial derivatives up to order K at the evaluation point; the sequence of operations
// below fixes every rounding and is kept as it is.
//
// References
//   L. Cunningham, On the computation of the spherical harmonic terms needed during the
//     numerical integration of the orbital motion of an artificial satellite, Celestial
//     Mechanics 2 (1970) 207-216.
//   O. Montenbruck, E. Gill, Satellite Orbits: Models, Methods and Applications, Springer
//     (2000), section 3.2 (the geopotential, its recursions and its gradient).
//   S. A. Holmes, W. E. Featherstone, A unified approach to the Clenshaw summation and the
//     recursive computation of very high degree and order normalised associated Legendre
//     functions, Journal of Geodesy 76 (2002) 279-299, doi:10.1007/s00190-002-0216-2.
// ---------------------------------------------------------------------------------------

[[noreturn]] __attribute__((noinline, cold)) void throw_radius_error() {
  throw std::invalid_argument("Non-finite or zero harmonic radius");
}

// 1 / r^2, the series of power(r2, -1). At order 1 its constant factor is the quotient
// 1 / r2[0] rather than pow, and the terms are written out as
// rho[k] = rho[0] * (-(rho[0] * r2[k])).
inline TaylorJet<1> reciprocal_square_radius(const TaylorJet<1>& r2) {
  TaylorJet<1> rho;
  rho[0] = 1.0 / r2[0];
  for (int k = 1; k < 4; ++k) rho[k] = rho[0] * (-(rho[0] * r2[k]));
  return rho;
}
template <int K>
inline TaylorJet<K> reciprocal_square_radius(const TaylorJet<K>& r2) {
  return power(r2, -1.0);
}

// 1 / r = (1 / r^2)^(1/2), the series of power(rho, 0.5), written out at order 1 as
// s[0] = pow(rho[0], 0.5) and s[k] = s[0] * (0.5 * ((1 / rho[0]) * rho[k])).
inline TaylorJet<1> reciprocal_radius(const TaylorJet<1>& rho) {
  TaylorJet<1> s;
  s[0] = detail::library_pow(rho[0], 0.5);
  const double inv = 1.0 / rho[0];
  for (int k = 1; k < 4; ++k) s[k] = s[0] * (0.5 * (inv * rho[k]));
  return s;
}
template <int K>
inline TaylorJet<K> reciprocal_radius(const TaylorJet<K>& rho) {
  return power(rho, 0.5);
}

// ---------------------------------------------------------------------------------------
// Recursion factors (6) to (8), with b(m+1,m) = 0 (the term V(m-1,m) it multiplies is 0).
//
// The integer-valued parts are exact in binary64 (they are below 2^53 for every degree
// under 2^25, far beyond any model that fits in memory: its matrices have more than
// degree^2 elements); the numerator and the denominator of b are one rounded product each,
// and each factor is one correctly rounded division and square root. c(1) is the binary64
// number nearest sqrt(3).
// ---------------------------------------------------------------------------------------

inline double sectoral_factor(int m) {
  return m == 1 ? 1.7320508075688772 : std::sqrt((2.0 * m + 1.0) / (2.0 * m));
}

// The column factors in the order the steps use them (m outer, n = m+1 .. N inner),
// computed a batch ahead: a batch is one vectorised pass of divisions and square roots,
// issued while the recursion still runs on the previous batch, so the divider works in
// the shadow of the recursion's dependency chain.
class ColumnFactorStream {
 public:
  static constexpr int kBatch = 8;

  ColumnFactorStream(int degree, int order) : degree_(degree), order_(order) {
    fill(batches_[0]);
    fill(batches_[1]);
  }

  double a() const { return batches_[current_].a[used_]; }
  double b() const { return batches_[current_].b[used_]; }

  // The batch used up is refilled with the one after the next.
  void advance() {
    if (++used_ < kBatch) return;
    fill(batches_[current_]);
    current_ ^= 1;
    used_ = 0;
  }

 private:
  struct Batch {
    alignas(32) double a[kBatch];
    alignas(32) double b[kBatch];
  };

  // The next kBatch steps after the cursor; lanes past the last step get harmless values.
  void fill(Batch& batch) {
    alignas(32) double n[kBatch], m[kBatch];
    for (int t = 0; t < kBatch; ++t) {
      if (n_ > degree_) {
        ++m_;
        n_ = m_ + 1;
      }
      const bool past_end = m_ > order_ || n_ > degree_;
      n[t] = past_end ? 2.0 : double(n_);
      m[t] = past_end ? 0.0 : double(m_);
      ++n_;
    }
    for (int t = 0; t < kBatch; t += 4) {
      const __m256d nv = _mm256_load_pd(n + t);
      const __m256d mv = _mm256_load_pd(m + t);
      const __m256d one = _mm256_set1_pd(1.0);
      const __m256d two_n = _mm256_mul_pd(_mm256_set1_pd(2.0), nv);
      const __m256d mm = _mm256_mul_pd(mv, mv);
      const __m256d nn_mm = _mm256_sub_pd(_mm256_mul_pd(nv, nv), mm);
      const __m256d four_nn_1 =
          _mm256_sub_pd(_mm256_mul_pd(_mm256_mul_pd(_mm256_set1_pd(4.0), nv), nv), one);
      _mm256_store_pd(batch.a + t, _mm256_sqrt_pd(_mm256_div_pd(four_nn_1, nn_mm)));
      const __m256d n_1 = _mm256_sub_pd(nv, one);
      const __m256d numerator = _mm256_mul_pd(_mm256_add_pd(two_n, one),
                                              _mm256_sub_pd(_mm256_mul_pd(n_1, n_1), mm));
      const __m256d denominator =
          _mm256_mul_pd(_mm256_sub_pd(two_n, _mm256_set1_pd(3.0)), nn_mm);
      const __m256d b = _mm256_sqrt_pd(_mm256_div_pd(numerator, denominator));
      const __m256d first = _mm256_cmp_pd(nv, _mm256_add_pd(mv, one), _CMP_EQ_OQ);
      _mm256_store_pd(batch.b + t, _mm256_blendv_pd(b, _mm256_setzero_pd(), first));
    }
  }

  int degree_, order_;
  int n_ = 1, m_ = 0;  // the step after the last one filled
  int used_ = 0;
  int current_ = 0;  // the batch in use; the other one is next
  Batch batches_[2];
};

// ---------------------------------------------------------------------------------------
// The recursion
// ---------------------------------------------------------------------------------------

// The fixed jets of one evaluation, as left operands of the recursion's products.
template <int K>
struct FixedJets {
  detail::FixedLeft<K> xr, yr, zr, rho;
};

// Every coefficient of rho and zr finite. Then a product with a zero jet on the right is
// the +0 jet exactly, which lets the sum skip two kinds of steps whose every coefficient
// is known in advance: the b-term at n = m + 1 (b = 0 times the +0 jet is +0, and
// x - (+0) = x for every x), and the whole W recursion of column 0 (W(n, 0) stays the +0
// jet: each product is +0, a +0 and b +0 are +0, +0 - +0 = +0). Otherwise (1 / r^2 has
// overflowed) those steps run as written, and carry the infinities and NaNs they make.
template <int K>
bool all_finite(const TaylorJet<K>& a) {
  bool finite = true;
  for (int i = 0; i < TaylorJet<K>::size; ++i) finite &= detail::is_finite(a[i]);
  return finite;
}

// One column step: sub(scale(a, mul(zr, cur)), scale(b, mul(rho, prev))).
template <int K>
inline detail::PacketJet<K> column_step(const FixedJets<K>& f, double a,
                                        const detail::PacketJet<K>& cur, double b,
                                        const detail::PacketJet<K>& prev) {
  return detail::scaled_difference(a, mul(f.zr, cur), b, mul(f.rho, prev));
}

// Column m from its sectoral pair (V(m,m), W(m,m)) added into U: the diagonal term for
// m >= 2, then V(n,m), W(n,m) for n = m+1 .. N, each term added for n >= 2.
template <int K, bool kFinite>
inline void sum_column(const Harmonics& model, const FixedJets<K>& f, int m,
                       const detail::PacketJet<K>& V, const detail::PacketJet<K>& W,
                       ColumnFactorStream& factors, detail::PacketJet<K>& U) {
  using Packets = detail::PacketJet<K>;
  const int N = model.degree;
  const double* C = model.C.data() + m * model.C.rows();
  const double* S = model.S.data() + m * model.S.rows();
  const Packets zero = detail::zero_packets<K>();
  // W(n, 0) is the +0 jet throughout when the fixed jets are finite.
  const bool skipW = kFinite && m == 0;

  if (m >= 2) accumulate_term(U, C[m], V, S[m], W);
  if (N < m + 1) return;

  // n = m + 1: b = 0 and the previous pair is the zero jet.
  Packets Vprev = V, Wprev = W, Vcur, Wcur;
  if constexpr (kFinite) {
    Vcur = detail::scale(factors.a(), mul(f.zr, V));
    Wcur = skipW ? zero : detail::scale(factors.a(), mul(f.zr, W));
  } else {
    Vcur = column_step(f, factors.a(), V, factors.b(), zero);
    Wcur = column_step(f, factors.a(), W, factors.b(), zero);
  }
  factors.advance();
  if (m + 1 >= 2) accumulate_term(U, C[m + 1], Vcur, S[m + 1], Wcur);

  for (int n = m + 2; n <= N; ++n) {
    const double a = factors.a(), b = factors.b();
    factors.advance();
    const Packets Vnext = column_step(f, a, Vcur, b, Vprev);
    Vprev = Vcur;
    Vcur = Vnext;
    if (!skipW) {
      const Packets Wnext = column_step(f, a, Wcur, b, Wprev);
      Wprev = Wcur;
      Wcur = Wnext;
    }
    accumulate_term(U, C[n], Vcur, S[n], Wcur);
  }
}

template <int K, bool kFinite>
detail::PacketJet<K> sum_terms(const Harmonics& model, const FixedJets<K>& f,
                               const TaylorJet<K>& s) {
  using Packets = detail::PacketJet<K>;
  Packets U = detail::zero_packets<K>();
  const int N = model.degree;
  const int M = model.order;
  ColumnFactorStream factors(N, M);

  // The sectoral pair of the next column is formed before the current column runs: it
  // depends only on the current pair, and so overlaps with the column's steps.
  Packets V = detail::to_packets(s);
  Packets W = detail::zero_packets<K>();
  for (int m = 0; m <= M; ++m) {
    Packets Vnext = V, Wnext = W;
    if (m < M) {
      const double c = sectoral_factor(m + 1);
      Vnext = detail::scale(c, detail::sub(mul(f.xr, V), mul(f.yr, W)));
      Wnext = detail::scale(c, detail::add(mul(f.xr, W), mul(f.yr, V)));
    }
    if (N >= m) sum_column<K, kFinite>(model, f, m, V, W, factors, U);
    V = Vnext;
    W = Wnext;
  }
  return U;
}

template <int K>
TaylorJet<K> potential_jet(const Harmonics& model, const double* position) {
  using Jet = TaylorJet<K>;
  const Jet X = seed<K>(position[0], 0);
  const Jet Y = seed<K>(position[1], 1);
  const Jet Z = seed<K>(position[2], 2);
  const Jet r2 = add(add(mul(X, X), mul(Y, Y)), mul(Z, Z));
  if (!detail::is_positive_finite(r2[0])) throw_radius_error();

  const Jet rho = reciprocal_square_radius(r2);
  const Jet xr = mul(X, rho);
  const Jet yr = mul(Y, rho);
  const Jet zr = mul(Z, rho);
  const Jet s = reciprocal_radius(rho);

  const FixedJets<K> f{detail::fixed_left(xr), detail::fixed_left(yr), detail::fixed_left(zr),
                       detail::fixed_left(rho)};
  const detail::PacketJet<K> U = all_finite(rho) && all_finite(zr)
                                     ? sum_terms<K, true>(model, f, s)
                                     : sum_terms<K, false>(model, f, s);
  return detail::from_packets(U);
}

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

template <int K>
inline double second_derivative(const TaylorJet<K>& U, int j, int k) {
  const Readout& r = kSecond.r[j][k];
  return r.weight * U[r.index];
}

inline double third_derivative(const TaylorJet<3>& U, int j, int k, int l) {
  const Readout& r = kThird.r[j][k][l];
  return r.weight * U[r.index];
}

// Lane l of four 3-vectors, and of four 3 x 3 matrices.
inline void gather_lane(const LaneVector& lanes, int lane, double* out) {
  for (int k = 0; k < 3; ++k) out[k] = lanes.v[k][lane];
}
inline void store_lane(const double* in, int lane, LaneVector& lanes) {
  for (int k = 0; k < 3; ++k) lanes.v[k][lane] = in[k];
}
inline void store_lane(const double* in, int lane, LaneMatrix& lanes) {
  for (int e = 0; e < 9; ++e) lanes.v[e][lane] = in[e];
}
template <int K>
inline void store_lane(const TaylorJet<K>& in, int lane, LaneJet<K>& lanes) {
  for (int i = 0; i < TaylorJet<K>::size; ++i) lanes.v[i][lane] = in[i];
}
template <int K>
inline TaylorJet<K> jet_of_lane(const LaneJet<K>& lanes, int lane) {
  TaylorJet<K> jet;
  for (int i = 0; i < TaylorJet<K>::size; ++i) jet[i] = lanes.v[i][lane];
  return jet;
}

}  // namespace

bool accepts_position(const double* position) {
  const double r2 = (position[0] * position[0] + position[1] * position[1]) +
                    position[2] * position[2];
  return detail::is_positive_finite(r2);
}

int first_refused_lane(const LaneVector& x) {
  for (int lane = 0; lane < 4; ++lane) {
    double p[3];
    gather_lane(x, lane, p);
    if (!accepts_position(p)) return lane;
  }
  return 4;
}

TaylorJet<1> potential_jet1(const Harmonics& model, const double* position) {
  return potential_jet<1>(model, position);
}
TaylorJet<2> potential_jet2(const Harmonics& model, const double* position) {
  return potential_jet<2>(model, position);
}
TaylorJet<3> potential_jet3(const Harmonics& model, const double* position) {
  return potential_jet<3>(model, position);
}

void read_value(const TaylorJet<1>& U, double* fx) {
  for (int k = 0; k < 3; ++k) fx[k] = U[1 + k];
}

// Acceleration, then J(i, j) at i + j stride.
void read_value_jacobian(const TaylorJet<2>& U, double* fx, double* jx,
                         std::ptrdiff_t jx_stride) {
  for (int i = 0; i < 3; ++i) {
    fx[i] = U[1 + i];
    for (int j = 0; j < 3; ++j) jx[i + j * jx_stride] = second_derivative(U, i, j);
  }
}

// f, J, g = J^T lambda and H = sum_l lambda_l d^3U/dx_j dx_k dx_l, in the order j, then k,
// then l; g[j] reads J(j, k) back after writing it.
void read_adjoint(const TaylorJet<3>& U, double* fx, double* jx, std::ptrdiff_t jx_stride,
                  double* gx, double* hx, std::ptrdiff_t hx_stride, const double* lambda) {
  for (int j = 0; j < 3; ++j) {
    fx[j] = U[1 + j];
    gx[j] = 0.0;
    for (int k = 0; k < 3; ++k) {
      double& J = jx[j + k * jx_stride];
      J = second_derivative(U, j, k);
      gx[j] = std::fma(J, lambda[k], gx[j]);
      double& H = hx[j + k * hx_stride];
      H = 0.0;
      for (int l = 0; l < 3; ++l) H = std::fma(lambda[l], third_derivative(U, j, k, l), H);
    }
  }
}

void acceleration_jacobian(const Harmonics& model, const double* position,
                           double* acceleration, double* jacobian) {
  read_value_jacobian(potential_jet2(model, position), acceleration, jacobian, 3);
}

void adjoint_derivatives(const Harmonics& model, const double* position, double* f,
                         double* jacobian, double* adjoint_gradient, double* adjoint_hessian,
                         const double* multipliers) {
  read_adjoint(potential_jet3(model, position), f, jacobian, 3, adjoint_gradient,
               adjoint_hessian, 3, multipliers);
}

void value(const Harmonics& model, const double* x, double* fx) {
  read_value(potential_jet1(model, x), fx);
}

void value_jacobian(const Harmonics& model, const double* x, double* fx, double* jx,
                    std::ptrdiff_t jx_stride) {
  read_value_jacobian(potential_jet2(model, x), fx, jx, jx_stride);
}

void value_adjoint(const Harmonics& model, const double* x, double* fx, double* jx,
                   std::ptrdiff_t jx_stride, double* gx, double* hx, std::ptrdiff_t hx_stride,
                   const double* lambda) {
  read_adjoint(potential_jet3(model, x), fx, jx, jx_stride, gx, hx, hx_stride, lambda);
}

// The four-lane forms run the lanes one after another through the point routines.

void potential_jet1_lanes(const Harmonics& model, const LaneVector& x, LaneJet<1>& U) {
  for (int lane = 0; lane < 4; ++lane) {
    double p[3];
    gather_lane(x, lane, p);
    store_lane(potential_jet1(model, p), lane, U);
  }
}

void potential_jet2_lanes(const Harmonics& model, const LaneVector& x, LaneJet<2>& U) {
  for (int lane = 0; lane < 4; ++lane) {
    double p[3];
    gather_lane(x, lane, p);
    store_lane(potential_jet2(model, p), lane, U);
  }
}

void potential_jet3_lanes(const Harmonics& model, const LaneVector& x, LaneJet<3>& U) {
  for (int lane = 0; lane < 4; ++lane) {
    double p[3];
    gather_lane(x, lane, p);
    store_lane(potential_jet3(model, p), lane, U);
  }
}

void read_value(const LaneJet<1>& U, LaneVector& fx) {
  for (int lane = 0; lane < 4; ++lane) {
    double f[3];
    read_value(jet_of_lane(U, lane), f);
    store_lane(f, lane, fx);
  }
}

void read_value_jacobian(const LaneJet<2>& U, LaneVector& fx, LaneMatrix& jx) {
  for (int lane = 0; lane < 4; ++lane) {
    double f[3], J[9];
    read_value_jacobian(jet_of_lane(U, lane), f, J, 3);
    store_lane(f, lane, fx);
    store_lane(J, lane, jx);
  }
}

void read_adjoint(const LaneJet<3>& U, LaneVector& fx, LaneMatrix& jx, LaneVector& gx,
                  LaneMatrix& hx, const LaneVector& lambda) {
  for (int lane = 0; lane < 4; ++lane) {
    double l[3], f[3], J[9], g[3], H[9];
    gather_lane(lambda, lane, l);
    read_adjoint(jet_of_lane(U, lane), f, J, 3, g, H, 3, l);
    store_lane(f, lane, fx);
    store_lane(J, lane, jx);
    store_lane(g, lane, gx);
    store_lane(H, lane, hx);
  }
}

void value_lanes(const Harmonics& model, const LaneVector& x, LaneVector& fx) {
  for (int lane = 0; lane < 4; ++lane) {
    double p[3], f[3];
    gather_lane(x, lane, p);
    value(model, p, f);
    store_lane(f, lane, fx);
  }
}

void value_jacobian_lanes(const Harmonics& model, const LaneVector& x, LaneVector& fx,
                          LaneMatrix& jx) {
  for (int lane = 0; lane < 4; ++lane) {
    double p[3], f[3], J[9];
    gather_lane(x, lane, p);
    acceleration_jacobian(model, p, f, J);
    store_lane(f, lane, fx);
    store_lane(J, lane, jx);
  }
}

void value_adjoint_lanes(const Harmonics& model, const LaneVector& x, LaneVector& fx,
                         LaneMatrix& jx, LaneVector& gx, LaneMatrix& hx,
                         const LaneVector& lambda) {
  for (int lane = 0; lane < 4; ++lane) {
    double p[3], l[3], f[3], J[9], g[3], H[9];
    gather_lane(x, lane, p);
    gather_lane(lambda, lane, l);
    adjoint_derivatives(model, p, f, J, g, H, l);
    store_lane(f, lane, fx);
    store_lane(J, lane, jx);
    store_lane(g, lane, gx);
    store_lane(H, lane, hx);
  }
}

}  // namespace kestrine
