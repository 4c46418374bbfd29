#include "kestrine/grid.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>
#include <vector>

#include "kestrine/evaluation.h"
#include "recursion/recursion_factors.h"

namespace kestrine::grid {
namespace {

// ---------------------------------------------------------------------------------------
// The sums over degree at one latitude
//
// With t = sin(latitude), u = cos(latitude) and q = 1/r, the harmonic potential is
//
//   (1)  U = sum_m sum_{n >= max(m, 2)} q^(n+1) Pbar(n,m)(t) (C(n,m) cos m lambda
//                                                            + S(n,m) sin m lambda),
//
// Pbar the fully normalised functions of the point-wise kernel (potential.cpp), joined by
// its factors: Pbar(m,m) = c(m) u Pbar(m-1,m-1) and the column step
// Pbar(n,m) = a(n,m) t Pbar(n-1,m) - b(n,m) Pbar(n-2,m) (Holmes and Featherstone 2002,
// the standard forward column recursion). Writing Pbar(n,m) = u^m Ptilde(n,m)(t) with
// Ptilde a polynomial in t, the column recursion holds for Ptilde as it does for Pbar, and
// differentiated in t it gives
//
//   (2)  Ptilde'(n,m) = a(n,m) (Ptilde(n-1,m) + t Ptilde'(n-1,m)) - b(n,m) Ptilde'(n-2,m).
//
// The column runs on X(n,m) = Pbar(n,m) / s(m) and D(n,m) = u^(m+1) Ptilde'(n,m), with
// s(0) = 1 and s(m) = u for m >= 1, so that X(n,m) = u^(m-1) Ptilde(n,m) has no division
// by u and is finite at the poles. By (2), with k(0) = u and k(m) = u^2 for m >= 1,
//
//   (3)  X(n,m) = a t X(n-1,m) - b X(n-2,m),
//        D(n,m) = a (k X(n-1,m) + t D(n-1,m)) - b D(n-2,m),
//        X(m,m) = c(m) s(m-1) X(m-1,m-1) (X(0,0) = 1),  D(m,m) = 0,
//
// and since du/dphi = -t and dt/dphi = u,
//
//   (4)  dPbar(n,m)/dphi = -m t X(n,m) + D(n,m),
//        Pbar(n,m) / u   = X(n,m)  for m >= 1 (the longitude term has the factor m).
//
// So the Fourier coefficients in longitude of U, of R = sum (n + 1) times the terms of (1)
// (r dU/dr = -R), of Phi = dU/dphi and of Lambda = (1/u) dU/dlambda are, for order m and
// with the sums over n of q^(n+1) C X, q^(n+1) S X, (n+1) q^(n+1) C X, ... written XC, XS,
// RC, RS, DC, DS:
//
//   (5)  U:  s XC, s XS;   R:  s RC, s RS;   Phi:  DC - m t XC, DS - m t XS;
//        Lambda:  m XS, -m XC   (cos, sin parts),
//
// the potential's order sums being U's and the acceleration's those of R, Phi, Lambda.
//
// Underflow: X(m,m) holds u^(m-1), which leaves the binary64 range near the poles at high
// order while its column may still reach values of order one further down (from about
// degree 1900 on, where u^(n/e) underflows at u = 1/e). So a small sectoral value is
// carried scaled, in the manner of Holmes and Featherstone's scaling by 10^-280, and
// its column joins the sums once it has grown back into range (below).
// ---------------------------------------------------------------------------------------

constexpr int kPotentialWidth = 2;
constexpr int kAccelerationWidth = 6;

struct Column {
  double xc = 0, xs = 0, rc = 0, rs = 0, dc = 0, ds = 0;
};

// The powers of 1/r of one latitude's radius (radial_powers).
struct Powers {
  const double* w;
  const double* v;
};

// Scaling against underflow: a sectoral value that falls below 2^-kLarge is multiplied by
// 2^kScale (k counting how often); its column runs on the scaled numbers, adding no term
// while k > 0 (every one is then below 2^(kLarge - kScale) times its factors, far below
// any term that counts), and is scaled back by 2^-kScale whenever it passes 2^kLarge,
// until k = 0, from where its terms are summed as they are.
constexpr int kScale = 600;
constexpr int kLarge = 300;
const double kScaleUp = std::ldexp(1.0, kScale);
const double kScaleDown = std::ldexp(1.0, -kScale);
const double kLargeValue = std::ldexp(1.0, kLarge);
const double kSmallValue = std::ldexp(1.0, -kLarge);

struct Sectoral {
  double x = 1.0;  // X(m,m) 2^(kScale k)
  int k = 0;
};

// One column's recursion by (3) and its sums, from X(m,m); with kAcceleration also RC, RS,
// DC, DS.
template <bool kAcceleration>
class ColumnRun {
 public:
  ColumnRun(const Harmonics& model, const Powers& p, int m, double x_mm, double t, double k)
      : C_(model.C.data() + m * model.C.rows()),
        S_(model.S.data() + m * model.S.rows()),
        f_(model.factors->column(m)),
        p_(p),
        m_(m),
        t_(t),
        k_(k),
        x1_(x_mm) {}

  // Degree n's step of the column, n = m + 1 .. degree.
  void step(int n) {
    const double a = f_[n - m_ - 1].a, b = f_[n - m_ - 1].b;
    const double x = (a * t_) * x1_ - b * x2_;
    if constexpr (kAcceleration) {
      const double d = a * (k_ * x1_ + t_ * d1_) - b * d2_;
      d2_ = d1_;
      d1_ = d;
    }
    x2_ = x1_;
    x1_ = x;
  }

  // The terms of degree n, the last step's.
  void add_term(int n) {
    const double wx = p_.w[n] * x1_;
    sums_.xc += C_[n] * wx;
    sums_.xs += S_[n] * wx;
    if constexpr (kAcceleration) {
      const double vx = p_.v[n] * x1_, wd = p_.w[n] * d1_;
      sums_.rc += C_[n] * vx;
      sums_.rs += S_[n] * vx;
      sums_.dc += C_[n] * wd;
      sums_.ds += S_[n] * wd;
    }
  }

  // Scales the recursion's numbers back by 2^-kScale once |X| passes 2^kLarge.
  bool scaled_back() {
    if (!(std::fabs(x1_) > kLargeValue)) return false;
    for (double* v : {&x1_, &x2_, &d1_, &d2_}) *v *= kScaleDown;
    return true;
  }

  const Column& sums() const { return sums_; }

 private:
  template <bool>
  friend class ColumnLanes;

  const double* C_;
  const double* S_;
  const detail::ColumnFactors* f_;
  const Powers& p_;
  int m_;
  double t_, k_;
  double x1_, x2_ = 0.0, d1_ = 0.0, d2_ = 0.0;
  Column sums_;
};

// The factor k of (3) for order m.
double column_k(int m, double u) { return m == 0 ? u : u * u; }

// The sums of column m from X(m,m) 2^(kScale start.k), by (3).
template <bool kAcceleration>
Column column_sums(const Harmonics& model, const Powers& p, int m, Sectoral start, double t,
                   double u) {
  ColumnRun<kAcceleration> column(model, p, m, start.x, t, column_k(m, u));
  int n = m + 1;
  for (int scale = start.k; scale > 0 && n <= model.degree; ++n) {
    column.step(n);
    if (column.scaled_back()) --scale;
  }
  if (start.k == 0 && m >= 2) column.add_term(m);
  for (; n <= model.degree; ++n) {
    column.step(n);
    if (n >= 2) column.add_term(n);
  }
  return column.sums();
}

// Orders summed side by side (column_group_sums).
constexpr int kGroup = 4;

// Two begun columns' runs in the two lanes of a vector (the compiler's vector extension,
// SSE2 on x86-64, two scalars elsewhere): each lane's operations are those of ColumnRun's
// step and add_term, lane by lane, so that its numbers are the same to the bit.
using Lanes = double __attribute__((vector_size(2 * sizeof(double))));

template <bool kAcceleration>
class ColumnLanes {
 public:
  using Run = ColumnRun<kAcceleration>;

  ColumnLanes(Run& low, Run& high) : runs_{&low, &high} {
    t_ = Lanes{low.t_, high.t_};
    k_ = Lanes{low.k_, high.k_};
    x1_ = Lanes{low.x1_, high.x1_};
    x2_ = Lanes{low.x2_, high.x2_};
    d1_ = Lanes{low.d1_, high.d1_};
    d2_ = Lanes{low.d2_, high.d2_};
    const Column &l = low.sums_, &h = high.sums_;
    xc_ = Lanes{l.xc, h.xc};
    xs_ = Lanes{l.xs, h.xs};
    rc_ = Lanes{l.rc, h.rc};
    rs_ = Lanes{l.rs, h.rs};
    dc_ = Lanes{l.dc, h.dc};
    ds_ = Lanes{l.ds, h.ds};
  }

  // Degree n's step and term in both lanes.
  void step_and_add(int n) {
    const Run &low = *runs_[0], &high = *runs_[1];
    const detail::ColumnFactors &fl = low.f_[n - low.m_ - 1], &fh = high.f_[n - high.m_ - 1];
    const Lanes a{fl.a, fh.a}, b{fl.b, fh.b};
    const Lanes x = (a * t_) * x1_ - b * x2_;
    if constexpr (kAcceleration) {
      const Lanes d = a * (k_ * x1_ + t_ * d1_) - b * d2_;
      d2_ = d1_;
      d1_ = d;
    }
    x2_ = x1_;
    x1_ = x;
    const Lanes w{low.p_.w[n], high.p_.w[n]};
    const Lanes C{low.C_[n], high.C_[n]}, S{low.S_[n], high.S_[n]};
    const Lanes wx = w * x1_;
    xc_ += C * wx;
    xs_ += S * wx;
    if constexpr (kAcceleration) {
      const Lanes v{low.p_.v[n], high.p_.v[n]};
      const Lanes vx = v * x1_, wd = w * d1_;
      rc_ += C * vx;
      rs_ += S * vx;
      dc_ += C * wd;
      ds_ += S * wd;
    }
  }

  // The lanes' sums, back in their runs.
  void store() {
    for (int k = 0; k < 2; ++k) runs_[k]->sums_ = {xc_[k], xs_[k], rc_[k], rs_[k], dc_[k], ds_[k]};
  }

 private:
  Run* runs_[2];
  Lanes t_, k_, x1_, x2_, d1_, d2_, xc_, xs_, rc_, rs_, dc_, ds_;
};

// The sums of columns m .. m + L - 1 (m + L - 1 <= order), none scaled, their recursions
// run side by side so that the processor overlaps their chains of dependent operations;
// each column's operations are those of column_sums, in the same order (its first term,
// then its steps from degree m + j + 1 on, each with its term).
template <bool kAcceleration, int L, std::size_t... j>
std::array<Column, L> column_group_sums(const Harmonics& model, const Powers& p, int m,
                                        const std::array<double, L>& x_mm, double t, double u,
                                        std::index_sequence<j...>) {
  std::array<ColumnRun<kAcceleration>, L> columns{
      ColumnRun<kAcceleration>(model, p, m + int(j), x_mm[j], t, column_k(m + int(j), u))...};
  for (int k = 0; k < L; ++k)
    if (m + k >= 2) columns[k].add_term(m + k);
  for (int n = m + 1; n < m + L; ++n)  // the columns that have begun
    for (int k = 0; m + k < n; ++k) {
      columns[k].step(n);
      if (n >= 2) columns[k].add_term(n);
    }
  if constexpr (L == kGroup) {  // two pairs of lanes from here on
    ColumnLanes<kAcceleration> first(columns[0], columns[1]), second(columns[2], columns[3]);
    for (int n = m + L; n <= model.degree; ++n) {
      first.step_and_add(n);
      second.step_and_add(n);
    }
    first.store();
    second.store();
  } else {
    for (int n = m + L; n <= model.degree; ++n) {
      for (auto& column : columns) column.step(n);
      for (auto& column : columns) column.add_term(n);
    }
  }
  std::array<Column, L> sums;
  for (int k = 0; k < L; ++k) sums[k] = columns[k].sums();
  return sums;
}

// Column m's order sums by (5), width numbers at `o`.
template <bool kAcceleration>
void write_order_sums(const Column& c, int m, double t, double u, double* o) {
  const double s = m == 0 ? 1.0 : u;
  if constexpr (kAcceleration) {
    o[0] = s * c.rc;
    o[1] = s * c.rs;
    o[2] = c.dc - m * t * c.xc;
    o[3] = c.ds - m * t * c.xs;
    o[4] = m * c.xs;
    o[5] = -m * c.xc;
  } else {
    o[0] = s * c.xc;
    o[1] = s * c.xs;
  }
}

// X(m,m) from X(m-1,m-1), scaled up by 2^kScale when it falls below 2^-kLarge.
void next_sectoral(const Harmonics& model, int m, double u, Sectoral& x_mm) {
  if (m >= 1) x_mm.x *= model.factors->sectoral(m) * (m >= 2 ? u : 1.0);
  if (x_mm.x < kSmallValue && x_mm.x > 0.0) {
    x_mm.x *= kScaleUp;
    ++x_mm.k;
  }
}

// Orders m .. m + L - 1 of one latitude, their sectoral values x_mm: side by side where none
// is scaled, else one by one.
template <bool kAcceleration, int L>
void order_group(const Harmonics& model, const Powers& p, int m, const Sectoral* x_mm, double t,
                 double u, double* out) {
  constexpr int width = kAcceleration ? kAccelerationWidth : kPotentialWidth;
  bool scaled = false;
  std::array<double, L> x;
  for (int k = 0; k < L; ++k) {
    scaled = scaled || x_mm[k].k != 0;
    x[k] = x_mm[k].x;
  }
  if (scaled) {
    for (int k = 0; k < L; ++k)
      write_order_sums<kAcceleration>(column_sums<kAcceleration>(model, p, m + k, x_mm[k], t, u),
                                      m + k, t, u, out + std::ptrdiff_t(m + k) * width);
    return;
  }
  const std::array<Column, L> sums = column_group_sums<kAcceleration, L>(
      model, p, m, x, t, u, std::make_index_sequence<std::size_t(L)>());
  for (int k = 0; k < L; ++k)
    write_order_sums<kAcceleration>(sums[k], m + k, t, u, out + std::ptrdiff_t(m + k) * width);
}

// The order sums of one latitude by (5): (order + 1) x width numbers, kGroup orders at a
// time.
template <bool kAcceleration>
void latitude_order_sums(const Harmonics& model, const Powers& p, double t, double u, double* out) {
  Sectoral x_mm;
  std::array<Sectoral, kGroup> group;
  for (int m = 0; m <= model.order; m += kGroup) {
    const int count = std::min(kGroup, model.order - m + 1);
    for (int k = 0; k < count; ++k) {
      next_sectoral(model, m + k, u, x_mm);
      group[k] = x_mm;
    }
    switch (count) {
      case 1:
        order_group<kAcceleration, 1>(model, p, m, group.data(), t, u, out);
        break;
      case 2:
        order_group<kAcceleration, 2>(model, p, m, group.data(), t, u, out);
        break;
      case 3:
        order_group<kAcceleration, 3>(model, p, m, group.data(), t, u, out);
        break;
      default:
        order_group<kAcceleration, kGroup>(model, p, m, group.data(), t, u, out);
    }
  }
}

void latitude_order_sums(const Harmonics& model, Quantity quantity, const Powers& p, double t,
                         double u, double* out) {
  if (quantity == Quantity::acceleration)
    latitude_order_sums<true>(model, p, t, u, out);
  else
    latitude_order_sums<false>(model, p, t, u, out);
}

// The longitude sums of one latitude: for each quantity q of the width / 2 in the order
// sums, sum_m q^c cos m lambda + q^s sin m lambda at every longitude, with e^(i m lambda)
// carried along m by one complex product per order. `rotation` holds 2 x meridians numbers
// of scratch.
void latitude_longitude_sums(int order, int width, const double* order_sums,
                             const Meridians& meridians, double* rotation, double* out) {
  const std::ptrdiff_t count = meridians.count;
  const int quantities = width / 2;
  double* cm = rotation;
  double* sm = rotation + count;
  std::fill(cm, cm + count, 1.0);
  std::fill(sm, sm + count, 0.0);
  std::fill(out, out + count * quantities, 0.0);
  for (int m = 0; m <= order; ++m) {
    const double* o = order_sums + std::ptrdiff_t(m) * width;
    for (int k = 0; k < quantities; ++k) {
      const double oc = o[2 * k], os = o[2 * k + 1];
      double* sum = out + k * count;
      for (std::ptrdiff_t j = 0; j < count; ++j) sum[j] += oc * cm[j] + os * sm[j];
    }
    for (std::ptrdiff_t j = 0; j < count; ++j) {
      const double c = cm[j], s = sm[j];
      cm[j] = c * meridians.cos_longitude[j] - s * meridians.sin_longitude[j];
      sm[j] = s * meridians.cos_longitude[j] + c * meridians.sin_longitude[j];
    }
  }
}

// One latitude of assemble from its longitude sums (quantity k of longitude j at
// k * stride + j).
void assemble_latitude(Quantity quantity, double t, double u, double radius,
                       const Meridians& meridians, const double* sums, std::ptrdiff_t stride,
                       bool total, double* out) {
  const double inverse_r = 1.0 / radius;
  if (quantity == Quantity::potential) {
    for (std::ptrdiff_t j = 0; j < meridians.count; ++j)
      out[j] = total ? sums[j] + central_potential(radius) : sums[j];
    return;
  }
  for (std::ptrdiff_t j = 0; j < meridians.count; ++j) {
    double g_r = -sums[j] * inverse_r;
    if (total) g_r += central_radial_acceleration(inverse_r);
    const double g_phi = sums[stride + j] * inverse_r;
    const double g_lambda = sums[2 * stride + j] * inverse_r;
    // e_r = (u cos, u sin, t), e_north = (-t cos, -t sin, u), e_east = (-sin, cos, 0).
    const double horizontal = u * g_r - t * g_phi;
    const double cl = meridians.cos_longitude[j], sl = meridians.sin_longitude[j];
    out[3 * j] = horizontal * cl - g_lambda * sl;
    out[3 * j + 1] = horizontal * sl + g_lambda * cl;
    out[3 * j + 2] = t * g_r + u * g_phi;
  }
}

}  // namespace

int order_sum_width(Quantity quantity) {
  return quantity == Quantity::acceleration ? kAccelerationWidth : kPotentialWidth;
}

int longitude_sum_width(Quantity quantity) { return order_sum_width(quantity) / 2; }

namespace {

// Numbers per position of the grid: U, or the acceleration's three components.
int components(Quantity quantity) { return quantity == Quantity::acceleration ? 3 : 1; }

}  // namespace

void radial_powers(int degree, double radius, double* w, double* v) {
  const double q = 1.0 / radius;
  for (int n = 0; n <= degree; ++n) {
    w[n] = std::pow(q, n + 1.0);
    v[n] = (n + 1.0) * w[n];
  }
}

CircleRows::CircleRows(const Harmonics& model, Quantity quantity, const Circles& circles)
    : model_(model), quantity_(quantity), circles_(circles) {
  if (circles.radii) return;
  sphere_powers_.resize(2 * (std::size_t(model.degree) + 1));
  radial_powers(model.degree, circles.radius, sphere_powers_.data(),
                sphere_powers_.data() + model.degree + 1);
}

std::ptrdiff_t CircleRows::order_row() const {
  return std::ptrdiff_t(model_.order + 1) * order_sum_width(quantity_);
}

std::size_t CircleRows::order_scratch_size() const {
  return circles_.radii ? 2 * (std::size_t(model_.degree) + 1) : 0;
}

const double* CircleRows::powers_of(std::ptrdiff_t i, double* scratch) const {
  if (!circles_.radii) return sphere_powers_.data();
  radial_powers(model_.degree, circles_.radii[i], scratch, scratch + model_.degree + 1);
  return scratch;
}

void CircleRows::row_order_sums(std::ptrdiff_t i, double* scratch, double* out) const {
  const double* w = powers_of(i, scratch);
  latitude_order_sums(model_, quantity_, Powers{w, w + model_.degree + 1}, circles_.sin_latitude[i],
                      circles_.cos_latitude[i], out);
}

void CircleRows::order_sums(std::ptrdiff_t i, double* scratch, double* out) const {
  row_order_sums(i, scratch, out + i * order_row());
}

std::size_t CircleRows::scratch_size(const Meridians& meridians) const {
  return order_scratch_size() + std::size_t(order_row()) +
         std::size_t(meridians.count) * std::size_t(longitude_sum_width(quantity_) + 2);
}

void CircleRows::evaluate(std::ptrdiff_t i, const Meridians& meridians, bool total, double* scratch,
                          double* out) const {
  const int width = order_sum_width(quantity_);
  double* sums = scratch + order_scratch_size();
  double* longitude_sums = sums + order_row();
  double* rotation = longitude_sums + meridians.count * (width / 2);
  row_order_sums(i, scratch, sums);
  latitude_longitude_sums(model_.order, width, sums, meridians, rotation, longitude_sums);
  assemble_latitude(quantity_, circles_.sin_latitude[i], circles_.cos_latitude[i],
                    circles_.radius_of(i), meridians, longitude_sums, meridians.count, total,
                    out + i * meridians.count * components(quantity_));
}

void assemble(Quantity quantity, const Circles& circles, const Meridians& meridians,
              const double* longitude_sums, bool total, double* out) {
  const std::ptrdiff_t row = meridians.count * longitude_sum_width(quantity);
  for (std::ptrdiff_t i = 0; i < circles.count; ++i)
    assemble_latitude(quantity, circles.sin_latitude[i], circles.cos_latitude[i],
                      circles.radius_of(i), meridians, longitude_sums + i * row, meridians.count,
                      total, out + i * meridians.count * components(quantity));
}

}  // namespace kestrine::grid
