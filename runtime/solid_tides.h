// The solid Earth tide's changes of the fully normalised coefficients of degrees 2 to 4 (IERS
// Conventions (2010), section 6.2), for kestrine_harmonics.solid_tides, which describes the
// equations. Plain C++ that knows neither Python nor the kernel.
//
// Every number is formed by the operations written here, in their order, with the C library's
// sqrt, cos and sin, so that the package's reference routine in the tests, which writes the
// same operations, gives the same bits.
#pragma once

#include <cstddef>

namespace kestrine::tides {

// The degree-2 and degree-3 terms in the order (2,0) (2,1) (2,2) (3,0) (3,1) (3,2) (3,3).
constexpr std::size_t kTerms = 7;

// The nominal Love numbers: k_nm (real and imaginary parts) of the terms above and k+_2m.
struct LoveNumbers {
  double real[kTerms];
  double imaginary[kTerms];
  double plus[3];
};

// Step 1 (equations 6.6 and 6.7): the changes by `count` bodies at Earth-fixed `bodies` (rows
// of 3, metres) with GM over the field's GM `gm_ratios`, for the field's reference radius
// `radius` (metres), written into `delta_C` and `delta_S` (5 x 5, row-major, degree n and
// order m at 5 n + m; every other entry set to zero).
void step_one(const double* bodies, const double* gm_ratios, std::size_t count, double radius,
              const LoveNumbers& love, double* delta_C, double* delta_S);

// Tides as one sum (step 2, equations 6.8b-d): tide i has the order `orders[i]` and the
// multipliers `multipliers[5 i .. 5 i + 4]` of the Delaunay arguments; row r of the sums
// (dC20, dC21, dS21, dC22, dS22) is sum_i cosine[r count + i] cos(theta_i) + sine[r count + i]
// sin(theta_i), theta_i = orders[i] sidereal_angle - sum_k multipliers[5 i + k] delaunay[k].
struct TideSum {
  std::size_t count;
  const double* orders;
  const double* multipliers;
  const double* cosine;
  const double* sine;
};

// The Delaunay arguments l, l', F, D, Omega (equation 5.43) at `centuries`, Julian centuries
// of TT since J2000.0, into `arguments` (5, radians in [0, 2 pi)): each polynomial, in
// arcseconds, is reduced modulo one turn by fmod and moved into [0, one turn) before its
// conversion.
void delaunay_arguments(double centuries, double* arguments);

// The five sums of `tides` at theta_g + pi = `sidereal_angle` and the Delaunay arguments
// `delaunay` (5, radians), into `sums` (5).
void step_two(const TideSum& tides, double sidereal_angle, const double* delaunay, double* sums);

// Both steps and the permanent tide at once (solid_earth_tide of the package): step 1 of the
// bodies into `delta_C` and `delta_S` as step_one writes them; with `tides` (else null) the
// step-2 sums at `sidereal_angle` and `delaunay` added to every entry, zero where they have
// none (so a -0 of step 1 becomes +0, as adding the sums' (5, 5) arrays makes it); and
// `permanent` subtracted from dC20.
void solid_earth_tide(const double* bodies, const double* gm_ratios, std::size_t count,
                      double radius, const LoveNumbers& love, const TideSum* tides,
                      double sidereal_angle, const double* delaunay, double permanent,
                      double* delta_C, double* delta_S);

}  // namespace kestrine::tides
