// The kernel against an independent implementation: GeographicLib's SphericalHarmonic
// (Clenshaw summation in spherical coordinates), on random fields and on EGM96.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "kestrine/potential.h"
#include "kestrine/testing/fields.h"
#include "kestrine/testing/geographic_peer.h"

#ifndef KESTRINE_EGM96_FILE
#error "KESTRINE_EGM96_FILE must name the EGM96 excerpt in ICGEM format"
#endif

namespace kestrine {
namespace {

using testing::GeographicPeer;

double norm(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

struct Worst {
  double potential = 0, acceleration = 0, jacobian = 0;
  double potential_of_terms = 0;  // relative to the terms' magnitude bound
};

// An upper bound of the sum of the terms' magnitudes at radius r: |Pbar(n,m)| is at most
// sqrt(2 (2n + 1)), and |cos|, |sin| at most 1. The potential itself can be much smaller,
// where terms cancel (near the nodal latitudes of a dominant zonal term).
double terms_bound(const Harmonics& h, double r) {
  double bound = 0;
  for (int n = 2; n <= h.degree; ++n)
    for (int m = 0; m <= std::min(n, h.order); ++m)
      bound += std::pow(r, -(n + 1)) * std::sqrt(2.0 * (2 * n + 1)) *
               (std::abs(h.C(n, m)) + std::abs(h.S(n, m)));
  return bound;
}

// Worst relative differences at random positions of radius 1.05 to 3: potential and
// acceleration against GeographicLib's, and the Jacobian against central differences of
// GeographicLib's gradient (relative to the Jacobian's largest element).
Worst compare(const Harmonics& h, std::uint64_t seed, int points) {
  const GeographicPeer peer(h);
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0), radius(1.05, 3.0);
  Worst worst;
  for (int i = 0; i < points; ++i) {
    double p[3] = {u(rng), u(rng), u(rng)};
    const double s = radius(rng) / norm(p);
    for (double& c : p) c *= s;

    double g[3];
    const double V = peer(p, g);
    const TaylorJet<1> U = potential_jet1(h, p);
    double f[3];
    acceleration(h, p, f);
    const double df[3] = {f[0] - g[0], f[1] - g[1], f[2] - g[2]};
    worst.potential = std::max(worst.potential, std::abs(U[0] - V) / std::abs(V));
    worst.potential_of_terms =
        std::max(worst.potential_of_terms, std::abs(U[0] - V) / terms_bound(h, norm(p)));
    worst.acceleration = std::max(worst.acceleration, norm(df) / norm(g));

    // The Jacobian against central differences of GeographicLib's gradient.
    double J[9], fj[3];
    acceleration_jacobian(h, p, fj, J, 3);
    double scale = 0;
    for (double v : J) scale = std::max(scale, std::abs(v));
    const double step = 1e-5;
    for (int k = 0; k < 3; ++k) {
      double plus[3] = {p[0], p[1], p[2]}, minus[3] = {p[0], p[1], p[2]};
      plus[k] += step;
      minus[k] -= step;
      double gp[3], gm[3];
      peer(plus, gp);
      peer(minus, gm);
      for (int j = 0; j < 3; ++j)
        worst.jacobian = std::max(
            worst.jacobian, std::abs(J[j + 3 * k] - (gp[j] - gm[j]) / (2 * step)) / scale);
    }
  }
  return worst;
}

void report(const char* what, const Worst& w) {
  std::printf("%s: worst relative difference from GeographicLib: potential %.3g (%.3g of the"
              " terms' bound), acceleration %.3g; Jacobian against central differences of its"
              " gradient %.3g\n",
              what, w.potential, w.potential_of_terms, w.acceleration, w.jacobian);
}

TEST(GeographicLib, AgreesOnRandomFieldsUpToDegree70) {
  Worst overall;
  const int shapes[][2] = {{2, 2}, {4, 0}, {8, 8}, {12, 5}, {20, 20}, {36, 30}, {70, 70}};
  std::uint64_t seed = 100;
  for (const auto& shape : shapes) {
    const Harmonics h = testing::random_field(shape[0], shape[1], seed);
    const Worst w = compare(h, seed++, 200);
    EXPECT_LE(w.potential, 1e-12) << "degree " << shape[0] << ", order " << shape[1];
    EXPECT_LE(w.potential_of_terms, 1e-14) << "degree " << shape[0] << ", order " << shape[1];
    EXPECT_LE(w.acceleration, 1e-12) << "degree " << shape[0] << ", order " << shape[1];
    EXPECT_LE(w.jacobian, 1e-7) << "degree " << shape[0] << ", order " << shape[1];
    overall.potential = std::max(overall.potential, w.potential);
    overall.potential_of_terms = std::max(overall.potential_of_terms, w.potential_of_terms);
    overall.acceleration = std::max(overall.acceleration, w.acceleration);
    overall.jacobian = std::max(overall.jacobian, w.jacobian);
  }
  report("random fields, degree 2 to 70", overall);
}

// The few "gfc" lines of an ICGEM file: degree, order, C, S.
Harmonics read_icgem(const std::string& path, int degree) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << path;
  Eigen::MatrixXd C = Eigen::MatrixXd::Zero(degree + 1, degree + 1);
  Eigen::MatrixXd S = Eigen::MatrixXd::Zero(degree + 1, degree + 1);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key;
    int n, m;
    double c, s;
    if (fields >> key >> n >> m >> c >> s && key == "gfc" && n <= degree) {
      C(n, m) = c;
      S(n, m) = s;
    }
  }
  return Harmonics(std::move(C), std::move(S), degree, degree);
}

TEST(GeographicLib, AgreesOnEGM96) {
  // The central term C(0, 0) = 1 is part of the file, not of the perturbing field.
  const Harmonics h = read_icgem(KESTRINE_EGM96_FILE, 12);
  EXPECT_NEAR(h.C(2, 0), -0.484165371736e-03, 1e-18);
  const Worst w = compare(h, 7, 500);
  // EGM96's potential is dominated by C(2, 0) and passes through zero near its nodal
  // latitudes, so it is compared relative to the terms there.
  EXPECT_LE(w.potential_of_terms, 1e-14);
  EXPECT_LE(w.acceleration, 1e-12);
  EXPECT_LE(w.jacobian, 1e-7);
  report("EGM96 to degree 12", w);
}

}  // namespace
}  // namespace kestrine
