#include "solid_tides.h"

#include <cmath>

namespace kestrine::tides {
namespace {

// The terms' degrees and orders, in the order of LoveNumbers.
constexpr int kDegree[kTerms] = {2, 2, 2, 3, 3, 3, 3};
constexpr int kOrder[kTerms] = {0, 1, 2, 0, 1, 2, 3};

// sqrt((2 - delta_m0) (2n + 1) (n - m)! / (n + m)!), the normalisation of Pbar_nm.
double normalisation(std::size_t term) {
  static const double values[kTerms] = {
      std::sqrt(5.0),       std::sqrt(5.0 / 3.0),  std::sqrt(5.0 / 12.0), std::sqrt(7.0),
      std::sqrt(7.0 / 6.0), std::sqrt(7.0 / 60.0), std::sqrt(7.0 / 360.0)};
  return values[term];
}

// Equation 5.43: the constant term in degrees, the rates of t, t^2, t^3 and t^4 in arcseconds.
constexpr double kDelaunayPolynomials[5][5] = {
    {134.96340251, 1717915923.2178, 31.8792, 0.051635, -0.00024470},  // l
    {357.52910918, 129596581.0481, -0.5532, 0.000136, -0.00001149},   // l'
    {93.27209062, 1739527262.8478, -12.7512, -0.001037, 0.00000417},  // F
    {297.85019547, 1602961601.2090, -6.3706, 0.006593, -0.00003169},  // D
    {125.04455501, -6962890.5431, 7.4722, 0.007702, -0.00005939},     // Omega
};
constexpr double kArcsecondsPerTurn = 1296000.0;
constexpr double kRadiansPerArcsecond = 3.141592653589793 / 648000.0;

}  // namespace

void delaunay_arguments(double centuries, double* arguments) {
  const double t = centuries;
  for (std::size_t i = 0; i < 5; ++i) {
    const double* p = kDelaunayPolynomials[i];
    const double rate = p[1] + t * (p[2] + t * (p[3] + t * p[4]));
    double arcseconds = std::fmod(p[0] * 3600.0 + rate * t, kArcsecondsPerTurn);
    if (arcseconds < 0.0) arcseconds += kArcsecondsPerTurn;
    if (arcseconds == 0.0) arcseconds = 0.0;  // -0 becomes +0
    arguments[i] = arcseconds * kRadiansPerArcsecond;
  }
}

void step_one(const double* bodies, const double* gm_ratios, std::size_t count, double radius,
              const LoveNumbers& love, double* delta_C, double* delta_S) {
  // sum_j (GM_j / GM) (R / r_j)^(n+1) Q_nm(sin phi_j) ((x - i y) / r)^m, by term, as real and
  // imaginary parts; Q_nm = Pbar_nm / (N_nm cos^m phi), a polynomial in sin phi.
  double real[kTerms] = {}, imaginary[kTerms] = {};
  for (std::size_t j = 0; j < count; ++j) {
    const double x = bodies[3 * j], y = bodies[3 * j + 1], z = bodies[3 * j + 2];
    const double distance = std::sqrt(x * x + y * y + z * z);
    const double s = z / distance, q = radius / distance;
    const double c1 = x / distance, s1 = -y / distance;
    const double c2 = c1 * c1 - s1 * s1, s2 = c1 * s1 + s1 * c1;
    const double c3 = c2 * c1 - s2 * s1, s3 = c2 * s1 + s2 * c1;
    const double w2 = gm_ratios[j] * q * q * q, w3 = w2 * q;
    const double p[kTerms] = {
        w2 * (1.5 * s * s - 0.5), w2 * 3.0 * s,  w2 * 3.0, w3 * ((2.5 * s * s - 1.5) * s),
        w3 * (7.5 * s * s - 1.5), w3 * 15.0 * s, w3 * 15.0};
    const double cosines[4] = {1.0, c1, c2, c3}, sines[4] = {0.0, s1, s2, s3};
    for (std::size_t t = 0; t < kTerms; ++t) {
      real[t] += p[t] * cosines[kOrder[t]];
      imaginary[t] += p[t] * sines[kOrder[t]];
    }
  }
  for (std::size_t i = 0; i < 25; ++i) delta_C[i] = delta_S[i] = 0.0;
  for (std::size_t t = 0; t < kTerms; ++t) {
    const int n = kDegree[t], m = kOrder[t];
    const double tr = normalisation(t) * real[t], ti = normalisation(t) * imaginary[t];
    const double kr = love.real[t] / (2 * n + 1), ki = love.imaginary[t] / (2 * n + 1);
    delta_C[5 * n + m] = kr * tr - ki * ti;
    delta_S[5 * n + m] = -(kr * ti + ki * tr);
    if (n == 2) {
      const double plus = love.plus[m] / 5.0;
      delta_C[20 + m] = plus * tr;
      delta_S[20 + m] = -(plus * ti);
    }
  }
}

void step_two(const TideSum& tides, double sidereal_angle, const double* delaunay, double* sums) {
  for (std::size_t r = 0; r < 5; ++r) sums[r] = 0.0;
  for (std::size_t i = 0; i < tides.count; ++i) {
    const double* n = tides.multipliers + 5 * i;
    double argument = tides.orders[i] * sidereal_angle;
    for (std::size_t k = 0; k < 5; ++k) argument -= n[k] * delaunay[k];
    const double cosine = std::cos(argument), sine = std::sin(argument);
    for (std::size_t r = 0; r < 5; ++r)
      sums[r] +=
          tides.cosine[r * tides.count + i] * cosine + tides.sine[r * tides.count + i] * sine;
  }
}

void solid_earth_tide(const double* bodies, const double* gm_ratios, std::size_t count,
                      double radius, const LoveNumbers& love, const TideSum* tides,
                      double sidereal_angle, const double* delaunay, double permanent,
                      double* delta_C, double* delta_S) {
  step_one(bodies, gm_ratios, count, radius, love, delta_C, delta_S);
  if (tides) {
    double sums[5];
    step_two(*tides, sidereal_angle, delaunay, sums);
    // Where the sums go: dC20, dC21, dS21, dC22, dS22 (5 n + m, and C or S).
    constexpr std::size_t kPlace[5] = {10, 11, 11, 12, 12};
    constexpr bool kOfS[5] = {false, false, true, false, true};
    double step_two_C[25] = {}, step_two_S[25] = {};
    for (std::size_t r = 0; r < 5; ++r) (kOfS[r] ? step_two_S : step_two_C)[kPlace[r]] = sums[r];
    for (std::size_t i = 0; i < 25; ++i) {
      delta_C[i] = delta_C[i] + step_two_C[i];
      delta_S[i] = delta_S[i] + step_two_S[i];
    }
  }
  delta_C[10] = delta_C[10] - permanent;
}

}  // namespace kestrine::tides
