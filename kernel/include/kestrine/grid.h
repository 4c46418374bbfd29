// The potential or the acceleration of a Harmonics model on a grid of circles of latitude:
// every latitude crossed with every longitude, on one sphere.
//
// Units are the kernel's: gravitational parameter 1, reference radius 1, the sphere's radius
// in reference radii. The harmonic sum runs over degrees 2 .. degree and orders
// 0 .. min(n, order) of the model, as in the point-wise evaluations; with `total` the
// central term 1/r is added (kestrine/evaluation.h). Accelerations are +grad U in
// body-fixed Cartesian components.
//
// This is an evaluation of its own, not the point-wise recursion: the Legendre functions
// are formed once per latitude and the sum over orders once per longitude, so the results
// are not the point-wise bits. They agree with the point-wise evaluation at the same
// positions to 1e-13 relative to the largest value of the grid (the tests show it to degree
// 360; at degree 2190, where both carry their small sectoral values scaled, it agrees with
// GeographicLib's CircularEngine and with the point-wise evaluation to 1e-12). Latitudes
// are given by their sines and cosines, so that a pole (cosine 0) is exact; the
// acceleration there is the limit along the given meridian, which is the same vector for
// every longitude.
//
// Layouts are row-major: latitude i first, then as each function says. Each latitude is
// evaluated apart from the others (Sphere), so that the runtime may share them among
// threads (runtime/grid_threads.h); the kernel starts none.
#pragma once

#include <cstddef>
#include <vector>

#include "kestrine/harmonics.h"

namespace kestrine::grid {

enum class Quantity { potential, acceleration };

// The circles of latitude of one sphere: sin and cos of each latitude (cos >= 0) and the
// sphere's radius, positive and finite.
struct Circles {
  const double* sin_latitude;
  const double* cos_latitude;
  std::ptrdiff_t count;
  double radius;
};

// The meridians: cos and sin of each longitude.
struct Meridians {
  const double* cos_longitude;
  const double* sin_longitude;
  std::ptrdiff_t count;
};

// Numbers per latitude and order of order_sums (2 for the potential, 6 for the
// acceleration) and per latitude and longitude of the longitude sums (1 or 3).
int order_sum_width(Quantity quantity);
int longitude_sum_width(Quantity quantity);

// The powers of 1/r of one sphere that the sums over degree take at every latitude.
struct RadialPowers {
  std::vector<double> w;  // q^(n+1), n = 0 .. degree
  std::vector<double> v;  // (n + 1) q^(n+1)
};

RadialPowers radial_powers(int degree, double radius);

// The circles of one sphere, evaluated latitude by latitude: what the latitudes share is
// made once, when it is made, and each latitude is then only read from, so that any thread
// may evaluate any latitude at the same time as others. `model` and `circles` must outlive
// it.
class Sphere {
 public:
  Sphere(const Harmonics& model, Quantity quantity, const Circles& circles);

  // The sums over degree of each order m = 0 .. model.order at latitude i, the Fourier
  // coefficients in longitude of the quantities assembled below:
  //   potential:     U_m                  (cos, sin parts)
  //   acceleration:  R_m, Phi_m, Lambda_m  (cos, sin parts of each)
  // with U = sum_m U_m^c cos m lambda + U_m^s sin m lambda the harmonic potential, R the
  // sum of (n + 1) times its terms, Phi its derivative in latitude and Lambda its
  // derivative in longitude divided by cos(latitude) (so that a pole needs no limit).
  // Writes latitude i's (order + 1) x order_sum_width numbers of `out`, the
  // count x (order + 1) x order_sum_width numbers of every latitude's.
  void order_sums(std::ptrdiff_t i, double* out) const;

  // Numbers of scratch that evaluate takes.
  std::size_t scratch_size(const Meridians& meridians) const;

  // Latitude i of the whole grid: its order sums, their sum over orders at each longitude
  // by the recurrence e^(i (m+1) lambda) = e^(i m lambda) e^(i lambda), and assemble.
  // Writes latitude i's numbers of `out`, laid out as for assemble; `scratch` holds
  // scratch_size(meridians) numbers of this call's own.
  void evaluate(std::ptrdiff_t i, const Meridians& meridians, bool total, double* scratch,
                double* out) const;

 private:
  std::ptrdiff_t order_row() const;  // order sums per latitude

  const Harmonics& model_;
  Quantity quantity_;
  Circles circles_;
  RadialPowers powers_;
};

// From the longitude sums (count x longitude_sum_width x meridians numbers: U, or for the
// acceleration R, Phi, Lambda, each the real sum over orders at every longitude) the
// results, count x meridians x (1 or 3) numbers: U (+ 1/r with total), or
//   a = g_r e_r + g_phi e_north + g_lambda e_east,
//   g_r = -R / r (- 1/r^2 with total),  g_phi = Phi / r,  g_lambda = Lambda / r.
void assemble(Quantity quantity, const Circles& circles, const Meridians& meridians,
              const double* longitude_sums, bool total, double* out);

}  // namespace kestrine::grid
