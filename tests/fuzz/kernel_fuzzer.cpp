// libFuzzer target over the kernel: the bytes become a model (degree, order, the shapes and
// elements of C and S, now and then a non-finite or extreme element) and four positions
// with their multipliers, and every contract that can be checked from outside is checked:
//
// - construction accepts exactly the valid models, refuses the others with the one
//   message, and takes the argument matrices over either way;
// - every entry point refuses exactly the positions whose x x + y y + z z is not positive
//   and finite, with the one message, leaving its outputs as they were;
// - the four-lane forms give the four single-input results bit for bit, and on refusal
//   keep the lanes from the refused one on as they were;
// - Jacobians and adjoint Hessians are exactly symmetric;
// - the jets of orders 2 and 3 have the same first-order coefficients bit for bit, and
//   the jet of order 1 too whenever the library's pow(r^2, -1) is exactly 1 / r^2;
// - acceleration, Jacobian, adjoint gradient and adjoint Hessian agree with a long-double
//   reference of their own: the closed form of the solid harmonics (explicit Legendre
//   polynomials times (x + i y)^m) differentiated by nested dual numbers.
//
// A broken contract aborts with a message (libFuzzer then keeps the input as a crash).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "kestrine/harmonics.h"
#include "kestrine/row_groups.h"
#include "kestrine/potential.h"

namespace {

using kestrine::Harmonics;

constexpr char kInvalidModel[] = "Invalid spherical-harmonic coefficients or degree/order";
constexpr char kInvalidRadius[] = "Non-finite or zero harmonic radius";
constexpr double kSentinel = -31.0;  // what outputs hold before a call
constexpr int kMaxSize = 16;

[[noreturn]] void broken(const std::string& contract) {
  std::fprintf(stderr, "contract broken: %s\n", contract.c_str());
  std::abort();
}

void require(bool holds, const std::string& contract) {
  if (!holds) broken(contract);
}

std::uint64_t bits_of(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// The same number, signs of zero and infinity included. Any NaN is the same as any other:
// which NaN an operation returns follows the order of its operands in the instruction the
// compiler chose, not the arithmetic, so its sign and payload are not part of the results.
bool same_number(double a, double b) {
  return bits_of(a) == bits_of(b) || (std::isnan(a) && std::isnan(b));
}

bool same(const double* a, const double* b, int n) {
  for (int i = 0; i < n; ++i)
    if (!same_number(a[i], b[i])) return false;
  return true;
}

bool all_sentinel(const double* a, int n) {
  for (int i = 0; i < n; ++i)
    if (bits_of(a[i]) != bits_of(kSentinel)) return false;
  return true;
}

// ---- the bytes --------------------------------------------------------------------------

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  int below(int n) { return byte() % n; }
  // A number in [-1, 1) from two bytes.
  double unit() {
    const auto raw = static_cast<std::int16_t>(byte() | (byte() << 8));
    return raw / 32768.0;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_, at_ = 0;
};

constexpr double kSpecials[] = {std::numeric_limits<double>::quiet_NaN(),
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                -0.0,
                                std::numeric_limits<double>::denorm_min(),
                                std::numeric_limits<double>::max(),
                                -std::numeric_limits<double>::max(),
                                1e-300};

struct Model {
  int degree, order;
  Eigen::MatrixXd C, S;
};

Model read_model(Bytes& in) {
  Model model;
  model.degree = in.below(17) - 2;  // -2 .. 14
  model.order = in.below(19) - 3;   // -3 .. 15
  const int shape = in.byte();
  int rows = std::max(0, model.degree) + 1;
  if (shape % 5 == 0) rows -= 1;   // one row too few
  if (shape % 7 == 0) rows += 2;   // more rows than needed
  rows = std::min(std::max(rows, 0), kMaxSize);
  const int cols = shape % 11 == 0 ? rows + 1 : rows;
  const int sRows = shape % 13 == 0 ? rows + 1 : rows;
  const int sCols = shape % 17 == 0 ? std::max(cols - 1, 0) : cols;
  model.C.resize(rows, cols);
  model.S.resize(sRows, sCols);
  for (Eigen::Index i = 0; i < model.C.size(); ++i) model.C.data()[i] = in.unit();
  for (Eigen::Index i = 0; i < model.S.size(); ++i) model.S.data()[i] = in.unit();
  const int poison = in.byte();
  if (poison % 4 == 0) {
    Eigen::MatrixXd& m = poison % 8 == 0 ? model.C : model.S;
    const int at = in.byte() | (in.byte() << 8);
    if (m.size() > 0) m.data()[at % m.size()] = kSpecials[in.below(8)];
  }
  return model;
}

struct Point {
  double p[3];
  double lambda[3];
};

Point read_point(Bytes& in) {
  Point point;
  const int kind = in.byte();
  if (kind % 12 == 0) {
    // Refused or borderline positions: the origin (of either sign), NaN, infinity, r^2
    // overflowing or underflowing, r^2 subnormal.
    constexpr double kOdd[] = {0.0, -0.0, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(), 1e200, 1e-170,
                               1e-160, 1e-100};
    for (double& c : point.p) c = 0.0;
    point.p[in.below(3)] = kOdd[in.below(8)];
    if (in.byte() % 2) point.p[in.below(3)] = -kOdd[in.below(8)];
  } else {
    double norm;
    do {
      for (double& c : point.p) c = in.unit();
      norm = std::sqrt(point.p[0] * point.p[0] + point.p[1] * point.p[1] + point.p[2] * point.p[2]);
      if (norm < 1e-3) point.p[in.below(3)] = norm = 1.0;
    } while (norm < 1e-3);
    const double radius = 0.6 + 3.4 * (in.byte() / 255.0);
    for (double& c : point.p) c = c / norm * radius;
  }
  for (double& l : point.lambda) l = 2.0 * in.unit();
  return point;
}

// ---- construction -----------------------------------------------------------------------

bool valid(const Model& m) {
  if (m.order > m.degree || m.degree < 2 || m.order < 0) return false;
  if (m.C.rows() <= m.degree || m.C.cols() != m.C.rows()) return false;
  if (m.S.rows() != m.C.rows() || m.S.cols() != m.C.rows()) return false;
  return m.C.allFinite() && m.S.allFinite();
}

// The constructed value, or null after a refusal (checked either way).
std::unique_ptr<Harmonics> construct(const Model& m) {
  Eigen::MatrixXd C = m.C, S = m.S;
  std::unique_ptr<Harmonics> built;
  try {
    built = std::make_unique<Harmonics>(std::move(C), std::move(S), m.degree, m.order);
  } catch (const std::invalid_argument& e) {
    require(std::strcmp(e.what(), kInvalidModel) == 0, "construction message");
  }
  require(C.size() == 0 && S.size() == 0, "construction takes the matrices over");
  require(static_cast<bool>(built) == valid(m), "construction accepts exactly valid models");
  if (built) {
    require(built->degree == m.degree && built->order == m.order,
            "construction stores the limits");
    require(same(built->C.data(), m.C.data(), int(m.C.size())) &&
                same(built->S.data(), m.S.data(), int(m.S.size())),
            "construction keeps the coefficients");
  }
  return built;
}

// ---- the long-double reference ----------------------------------------------------------

// A number and its derivative along the multipliers (d/dt at position p + t lambda).
struct Dual {
  long double v = 0, d = 0;
};
Dual operator+(Dual a, Dual b) { return {a.v + b.v, a.d + b.d}; }
Dual operator*(Dual a, Dual b) { return {a.v * b.v, a.v * b.d + a.d * b.v}; }
Dual operator*(long double s, Dual a) { return {s * a.v, s * a.d}; }

// A function of (x, y, z) with its gradient and Hessian, every entry a Dual.
struct Jet {
  Dual v, g[3], h[3][3];
};
Jet operator+(const Jet& a, const Jet& b) {
  Jet r;
  r.v = a.v + b.v;
  for (int i = 0; i < 3; ++i) {
    r.g[i] = a.g[i] + b.g[i];
    for (int j = 0; j < 3; ++j) r.h[i][j] = a.h[i][j] + b.h[i][j];
  }
  return r;
}
Jet operator*(long double s, const Jet& a) {
  Jet r;
  r.v = s * a.v;
  for (int i = 0; i < 3; ++i) {
    r.g[i] = s * a.g[i];
    for (int j = 0; j < 3; ++j) r.h[i][j] = s * a.h[i][j];
  }
  return r;
}
Jet operator-(const Jet& a, const Jet& b) { return a + (-1.0L) * b; }
Jet operator*(const Jet& a, const Jet& b) {
  Jet r;
  r.v = a.v * b.v;
  for (int i = 0; i < 3; ++i) {
    r.g[i] = a.v * b.g[i] + a.g[i] * b.v;
    for (int j = 0; j < 3; ++j)
      r.h[i][j] = a.v * b.h[i][j] + a.h[i][j] * b.v + a.g[i] * b.g[j] + a.g[j] * b.g[i];
  }
  return r;
}
// f(u) from f(u0), f'(u0), f''(u0).
Jet chain(const Jet& u, Dual f0, Dual f1, Dual f2) {
  Jet r;
  r.v = f0;
  for (int i = 0; i < 3; ++i) {
    r.g[i] = f1 * u.g[i];
    for (int j = 0; j < 3; ++j) r.h[i][j] = f1 * u.h[i][j] + f2 * u.g[i] * u.g[j];
  }
  return r;
}
Jet reciprocal(const Jet& u) {
  const long double inv = 1.0L / u.v.v;
  const Dual f0{inv, -u.v.d * inv * inv};
  return chain(u, f0, (-1.0L) * f0 * f0, 2.0L * f0 * f0 * f0);
}
Jet square_root(const Jet& u) {
  const long double root = std::sqrt(u.v.v);
  const Dual f0{root, u.v.d / (2 * root)};
  const long double inv = 1.0L / root;
  const Dual f1{0.5L * inv, -0.25L * u.v.d * inv * inv * inv};  // (1/2) u^(-1/2)
  return chain(u, f0, f1, (-2.0L) * f1 * f1 * f1);
}
Jet coordinate(int k, double value, double direction) {
  Jet r;
  r.v = {value, direction};
  r.g[k] = {1, 0};
  return r;
}

long double factorial(int n) {
  long double f = 1;
  for (int i = 2; i <= n; ++i) f *= i;
  return f;
}

struct Reference {
  long double f[3], J[9], g[3], H[9];
  long double scale[3];  // bounds of the size of the terms, without derivative and with 1, 2
};

// U = sum of C(n, m) V(n, m) + S(n, m) W(n, m) with
//   V + i W = Nnm (x + i y)^m sum_k b_k z^(n - 2k - m) / r^(2n + 1 - 2k),
// from P_n(t) = sum_k (-1)^k (2n - 2k)! / (2^n k! (n - k)! (n - 2k)!) t^(n - 2k) differentiated
// m times, and Nnm = sqrt((2 - delta(m, 0)) (2n + 1) (n - m)! / (n + m)!).
Reference reference(const Harmonics& h, const Point& point) {
  const Jet x = coordinate(0, point.p[0], point.lambda[0]);
  const Jet y = coordinate(1, point.p[1], point.lambda[1]);
  const Jet z = coordinate(2, point.p[2], point.lambda[2]);
  const Jet s = square_root(reciprocal(x * x + y * y + z * z));  // 1 / r
  const int N = h.degree, M = h.order;
  std::vector<Jet> s_power(2 * N + 2), z_power(N + 1), re(M + 1), im(M + 1);
  Jet one;
  one.v = {1, 0};
  s_power[0] = z_power[0] = re[0] = one;
  im[0] = Jet{};
  for (int j = 1; j < int(s_power.size()); ++j) s_power[j] = s_power[j - 1] * s;
  for (int j = 1; j <= N; ++j) z_power[j] = z_power[j - 1] * z;
  for (int m = 1; m <= M; ++m) {  // (x + i y)^m
    re[m] = re[m - 1] * x - im[m - 1] * y;
    im[m] = re[m - 1] * y + im[m - 1] * x;
  }
  const long double radius = std::sqrt(static_cast<long double>(point.p[0]) * point.p[0] +
                                       static_cast<long double>(point.p[1]) * point.p[1] +
                                       static_cast<long double>(point.p[2]) * point.p[2]);
  Reference out{};
  Jet U;
  for (int n = 2; n <= N; ++n) {
    for (int m = 0; m <= std::min(n, M); ++m) {
      Jet D;
      for (int k = 0; n - 2 * k >= m; ++k) {
        const int e = n - 2 * k - m;
        const long double a = (k % 2 ? -1.0L : 1.0L) * factorial(2 * n - 2 * k) /
                              (std::pow(2.0L, n) * factorial(k) * factorial(n - k) *
                               factorial(n - 2 * k));
        const long double b = a * factorial(n - 2 * k) / factorial(e);
        D = D + b * (z_power[e] * s_power[2 * n + 1 - 2 * k]);
      }
      const long double norm = std::sqrt((m == 0 ? 1.0L : 2.0L) * (2 * n + 1) *
                                         factorial(n - m) / factorial(n + m));
      const Jet V = norm * (re[m] * D), W = norm * (im[m] * D);
      U = U + (static_cast<long double>(h.C(n, m)) * V + static_cast<long double>(h.S(n, m)) * W);
      const long double size = (std::fabs(h.C(n, m)) + std::fabs(h.S(n, m))) *
                               std::sqrt(2.0L * (2 * n + 1)) / std::pow(radius, n + 1);
      for (int k = 0; k < 3; ++k)
        out.scale[k] += size * std::pow(2.0L * (n + 3) / radius, k);
    }
  }
  for (int i = 0; i < 3; ++i) {
    out.f[i] = U.g[i].v;
    out.g[i] = 0;
    for (int j = 0; j < 3; ++j) {
      out.J[i + 3 * j] = U.h[i][j].v;
      out.H[i + 3 * j] = U.h[i][j].d;
    }
  }
  for (int j = 0; j < 3; ++j)
    for (int l = 0; l < 3; ++l) out.g[j] += point.lambda[l] * out.J[l + 3 * j];
  return out;
}

void agree(const double* actual, const long double* expected, int n, long double scale,
           const char* what) {
  const long double tolerance = 1e-11L * scale + 1e-300L;
  for (int i = 0; i < n; ++i) {
    if (!(std::fabs(actual[i] - expected[i]) <= tolerance)) {
      std::fprintf(stderr, "%s[%d] = %.17g, reference %.17Lg, tolerance %.3Lg\n", what, i,
                   actual[i], expected[i], tolerance);
      broken(std::string("agreement with the long-double reference: ") + what);
    }
  }
}

// ---- evaluation -------------------------------------------------------------------------

struct Single {
  double f[3], fJ[3], J[9], fA[3], JA[9], g[3], H[9];
};

bool refused_radius(const double* p) {
  const double r2 = (p[0] * p[0] + p[1] * p[1]) + p[2] * p[2];
  return !(r2 > 0.0 && r2 < std::numeric_limits<double>::infinity());
}

template <class Call>
void expect_refusal(bool refused, Call&& call, const char* what) {
  bool threw = false;
  try {
    call();
  } catch (const std::invalid_argument& e) {
    threw = true;
    require(std::strcmp(e.what(), kInvalidRadius) == 0, std::string("radius message: ") + what);
  }
  require(threw == refused, std::string("radius test: ") + what);
}

bool symmetric(const double* m) {
  return same_number(m[1], m[3]) && same_number(m[2], m[6]) && same_number(m[5], m[7]);
}

// Every single-input entry point at one point; the results when it is accepted.
Single single_calls(const Harmonics& h, const Point& point) {
  const double* p = point.p;
  const bool refused = refused_radius(p);
  Single s;
  std::fill_n(&s.f[0], sizeof s / sizeof(double), kSentinel);
  expect_refusal(
      refused, [&] { kestrine::acceleration(h, p, s.f); }, "acceleration");
  expect_refusal(
      refused, [&] { kestrine::acceleration_jacobian(h, p, s.fJ, s.J, 3); },
      "acceleration_jacobian");
  expect_refusal(
      refused,
      [&] { kestrine::adjoint_derivatives(h, p, s.fA, s.JA, 3, s.g, s.H, 3, point.lambda); },
      "adjoint_derivatives");
  kestrine::TaylorJet<1> j1;
  kestrine::TaylorJet<2> j2;
  kestrine::TaylorJet<3> j3;
  expect_refusal(refused, [&] { j1 = kestrine::potential_jet1(h, p); }, "potential_jet1");
  expect_refusal(refused, [&] { j2 = kestrine::potential_jet2(h, p); }, "potential_jet2");
  expect_refusal(refused, [&] { j3 = kestrine::potential_jet3(h, p); }, "potential_jet3");
  if (refused) {
    require(all_sentinel(&s.f[0], sizeof s / sizeof(double)), "outputs untouched on refusal");
    return s;
  }
  require(symmetric(s.J) && symmetric(s.JA) && symmetric(s.H), "exact symmetry of J and H");
  require(same(s.f, j1.v + 1, 3), "value is the gradient of the order-1 jet");

  // First-order coefficients are formed by the same operations at every order, except
  // that order 1 takes 1 / r^2 by division and the others by pow.
  require(same(j2.v + 1, j3.v + 1, 3) && same(s.fJ, s.fA, 3),
          "first-order coefficients equal at orders 2 and 3");
  volatile double minus_one = -1.0;
  const double r2 = (p[0] * p[0] + p[1] * p[1]) + p[2] * p[2];
  if (bits_of(std::pow(r2, minus_one)) == bits_of(1.0 / r2)) {
    require(same(j1.v + 1, j2.v + 1, 3) && same(s.f, s.fJ, 3),
            "first-order coefficients equal at all orders when pow(r^2, -1) is 1 / r^2");
  }

  const bool finite =
      Eigen::Map<const Eigen::VectorXd>(&s.f[0], sizeof s / sizeof(double)).allFinite();
  const double radius = std::sqrt(r2);
  if (finite && radius >= 0.5 && radius <= 5.0) {
    const Reference ref = reference(h, point);
    agree(s.f, ref.f, 3, ref.scale[1], "acceleration");
    agree(s.fA, ref.f, 3, ref.scale[1], "acceleration at order 3");
    agree(s.J, ref.J, 9, ref.scale[2], "Jacobian");
    agree(s.JA, ref.J, 9, ref.scale[2], "Jacobian at order 3");
    long double lambda_size = 0;
    for (double l : point.lambda) lambda_size += std::fabs(l);
    agree(s.g, ref.g, 3, lambda_size * ref.scale[2], "adjoint gradient");
    agree(s.H, ref.H, 9, lambda_size * ref.scale[2] * 2.0L * (h.degree + 4) / radius,
          "adjoint Hessian");
  }
  return s;
}

// The four-lane forms against the single results, lane by lane, refusal included.
void lane_calls(const Harmonics& h, const Point (&points)[4], const Single (&singles)[4]) {
  kestrine::LaneVector x, lambda, f, fJ, fA, g;
  kestrine::LaneMatrix J, JA, H;
  int refusedLane = 4;
  for (int l = 3; l >= 0; --l)
    if (refused_radius(points[l].p)) refusedLane = l;
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l < 4; ++l) {
      x.v[k][l] = points[l].p[k];
      lambda.v[k][l] = points[l].lambda[k];
    }
  for (auto* v : {&f, &fJ, &fA, &g}) std::fill_n(&v->v[0][0], 12, kSentinel);
  for (auto* m : {&J, &JA, &H}) std::fill_n(&m->v[0][0], 36, kSentinel);
  const bool refused = refusedLane < 4;
  expect_refusal(
      refused, [&] { kestrine::acceleration_group(h, x, f); }, "acceleration_group");
  expect_refusal(
      refused, [&] { kestrine::acceleration_jacobian_group(h, x, fJ, J); },
      "acceleration_jacobian_group");
  expect_refusal(
      refused, [&] { kestrine::adjoint_derivatives_group(h, x, fA, JA, g, H, lambda); },
      "adjoint_derivatives_group");
  for (int l = 0; l < 4; ++l) {
    const bool stored = l < refusedLane;
    const Single& s = singles[l];
    auto lane_is = [&](const double (*v)[4], int n, const double* expected) {
      for (int i = 0; i < n; ++i) {
        const double want = stored ? expected[i] : kSentinel;
        if (!same_number(v[i][l], want)) return false;
      }
      return true;
    };
    require(lane_is(f.v, 3, s.f) && lane_is(fJ.v, 3, s.fJ) && lane_is(J.v, 9, s.J) &&
                lane_is(fA.v, 3, s.fA) && lane_is(JA.v, 9, s.JA) && lane_is(g.v, 3, s.g) &&
                lane_is(H.v, 9, s.H),
            stored ? "four lanes equal four single calls" : "lanes from the refused one untouched");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const Model model = read_model(in);
  const std::unique_ptr<Harmonics> h = construct(model);
  if (!h) return 0;
  Point points[4];
  Single singles[4];
  for (Point& point : points) point = read_point(in);
  for (int l = 0; l < 4; ++l) singles[l] = single_calls(*h, points[l]);
  lane_calls(*h, points, singles);
  return 0;
}
