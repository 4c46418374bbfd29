// What the tides of an instant are formed from, along an arc that starts at a UTC epoch: UT1 and
// the pole from the daily rows of the IERS table, the Greenwich mean sidereal time, the Delaunay
// arguments and the year, as kestrine_harmonics.tidal_coefficients.TidalArgumentsAlongArc forms
// them; and the pole tides' changes of C21 and S21 (kestrine_harmonics.pole_tides, the secular
// mean pole). Plain C++ that knows neither Python nor the kernel.
//
// Every number is formed by the operations the package writes, in their order, so that the
// compiled stage of a force model and the package's own route give the same bits.
#pragma once

#include <cstddef>

namespace kestrine::tides {

// The daily rows of an IERS table (one a day at 0 h UTC from the modified Julian date
// `first_mjd`) and the span an interpolation may use.
struct EopRows {
  const double* ut1_minus_tai;  // UT1 - TAI, s
  const double* xp;             // arcseconds
  const double* yp;             // arcseconds
  std::size_t count;            // rows, at least 4
  double first_mjd;
  double first_day, last_day;  // the dates an interpolation may fall on, inclusive
  double expiry;               // the date from which TAI - UTC is not known
};

// UT1 - TAI (s), x_p and y_p (rad) at the UTC modified Julian date `mjd`, by the cubic Lagrange
// polynomial through the two rows before and the two after it (IERS Conventions (2010),
// section 5.5.1); false, the outputs untouched, outside the span.
bool interpolate(const EopRows& rows, double mjd, double* ut1_minus_tai, double* xp, double* yp);

// The Greenwich mean sidereal time of IAU 2006 (radians in [0, 2 pi)) at UT1 = ut1_1 + ut1_2 and
// TT = tt_1 + tt_2, two-part Julian dates: the Earth rotation angle of UT1 plus the polynomial of
// Capitaine et al. (2003) in Julian centuries of TT, as ERFA's gmst06 forms it.
double greenwich_mean_sidereal_time(double ut1_1, double ut1_2, double tt_1, double tt_2);

// The time scales of an arc's epoch: its UTC modified Julian date and TAI and TT as two-part
// Julian dates. TAI(t) = TAI + t and TT(t) = TT + t; a leap second inside the arc is not counted.
struct ArcEpoch {
  double mjd;
  double tai[2];
  double tt[2];
};

// The arguments of the tides t seconds after an arc's epoch.
struct TidalArguments {
  double gmst;         // radians
  double delaunay[5];  // l, l', F, D, Omega, radians
  double xp, yp;       // arcseconds
  double year;         // Julian years of TT
};

// The arguments t seconds after `epoch`; false when t falls outside the table's span.
bool arguments_at(const EopRows& rows, const ArcEpoch& epoch, double t, TidalArguments& arguments);

// Adds the solid Earth pole tide (with `solid`, equation 6.22) and the ocean pole tide's degree-2
// terms (with `ocean`, equation 6.24) of the wobble against the secular mean pole at `year` to
// dC21 and dS21, in that order.
void add_pole_tides(double xp, double yp, double year, bool solid, bool ocean, double* dC21,
                    double* dS21);

}  // namespace kestrine::tides
