// The potential or the acceleration of a Harmonics model on a grid of circles of latitude:
// every latitude crossed with every longitude, each circle on one sphere or at a radius of its
// own (a grid at constant height above an ellipsoid is such a set of circles).
//
// Units are the kernel's: gravitational parameter 1, reference radius 1, radii in reference
// radii. The harmonic sum runs over degrees 2 .. degree and orders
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
// evaluated apart from the others (CircleRows), so that the runtime may share them among
// threads (runtime/grid_threads.h); the kernel starts none.
#pragma once

#include <cstddef>
#include <vector>

#include "kestrine/harmonics.h"

namespace kestrine::grid {

enum class Quantity { potential, acceleration };

// The circles of latitude: sin and cos of each latitude (cos >= 0) and their radii, positive
// and finite: `radius` for every circle (one sphere), or, where `radii` is given, radii[i] for
// circle i.
struct Circles {
  const double* sin_latitude;
  const double* cos_latitude;
  std::ptrdiff_t count;
  double radius;
  const double* radii = nullptr;

  double radius_of(std::ptrdiff_t i) const { return radii ? radii[i] : radius; }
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

// The powers of 1/r of one radius that the sums over degree take: w[n] = q^(n+1) and
// v[n] = (n + 1) q^(n+1), n = 0 .. degree, each degree + 1 numbers.
void radial_powers(int degree, double radius, double* w, double* v);

// The circles, evaluated latitude by latitude: what the latitudes share (the powers of 1/r
// of one sphere) is made once, when it is made, and each latitude is then only read from,
// so that any thread may evaluate any latitude at the same time as others; circles of radii
// of their own form their powers in the scratch of the call. `model` and `circles` must
// outlive it.
class CircleRows {
 public:
  CircleRows(const Harmonics& model, Quantity quantity, const Circles& circles);

  // Numbers of scratch that order_sums takes.
  std::size_t order_scratch_size() const;

  // The sums over degree of each order m = 0 .. model.order at latitude i, the Fourier
  // coefficients in longitude of the quantities assembled below:
  //   potential:     U_m                  (cos, sin parts)
  //   acceleration:  R_m, Phi_m, Lambda_m  (cos, sin parts of each)
  // with U = sum_m U_m^c cos m lambda + U_m^s sin m lambda the harmonic potential, R the
  // sum of (n + 1) times its terms, Phi its derivative in latitude and Lambda its
  // derivative in longitude divided by cos(latitude) (so that a pole needs no limit).
  // Writes latitude i's (order + 1) x order_sum_width numbers of `out`, the
  // count x (order + 1) x order_sum_width numbers of every latitude's; `scratch` holds
  // order_scratch_size() numbers of this call's own.
  void order_sums(std::ptrdiff_t i, double* scratch, double* out) const;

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
  // The powers of latitude i: the sphere's, or formed in `scratch` (2 (degree + 1) numbers).
  const double* powers_of(std::ptrdiff_t i, double* scratch) const;
  void row_order_sums(std::ptrdiff_t i, double* scratch, double* out) const;

  const Harmonics& model_;
  Quantity quantity_;
  Circles circles_;
  std::vector<double> sphere_powers_;  // w then v of the one sphere; empty with radii
};

// From the longitude sums (count x longitude_sum_width x meridians numbers: U, or for the
// acceleration R, Phi, Lambda, each the real sum over orders at every longitude) the
// results, count x meridians x (1 or 3) numbers: U (+ 1/r with total), or
//   a = g_r e_r + g_phi e_north + g_lambda e_east,
//   g_r = -R / r (- 1/r^2 with total),  g_phi = Phi / r,  g_lambda = Lambda / r.
void assemble(Quantity quantity, const Circles& circles, const Meridians& meridians,
              const double* longitude_sums, bool total, double* out);

}  // namespace kestrine::grid
