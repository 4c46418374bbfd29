#include "tidal_arguments.h"

#include <cmath>

#include "solid_tides.h"

namespace kestrine::tides {
namespace {

constexpr double kSecondsPerDay = 86400.0;
constexpr double kJ2000 = 2451545.0;  // Julian date
constexpr double kDaysPerCentury = 36525.0;
constexpr double kDaysPerYear = 365.25;
constexpr double kTwoPi = 6.283185307179586476925287;
constexpr double kArcsecondsToRadians = 3.141592653589793 / (180.0 * 3600.0);
// ERFA's arcseconds to radians, by which the package divides the table's radians back.
constexpr double kRadiansPerArcsecond = 4.848136811095359935899141e-6;

// The weights of the cubic Lagrange polynomial through four daily nodes at u days after the first.
void cubic_weights(double u, double* w) {
  w[0] = -(u - 1.0) * (u - 2.0) * (u - 3.0) / 6.0;
  w[1] = u * (u - 2.0) * (u - 3.0) / 2.0;
  w[2] = -u * (u - 1.0) * (u - 3.0) / 2.0;
  w[3] = u * (u - 1.0) * (u - 2.0) / 6.0;
}

double weighted(const double* w, const double* v) {
  return ((w[0] * v[0] + w[1] * v[1]) + w[2] * v[2]) + w[3] * v[3];
}

// a reduced to [0, 2 pi).
double normalised_angle(double a) {
  double w = std::fmod(a, kTwoPi);
  if (w < 0.0) w += kTwoPi;
  return w;
}

// The Earth rotation angle (IAU 2000) at UT1 = ut1_1 + ut1_2, the fractions of days taken from
// each part so that no digit of the larger is lost.
double earth_rotation_angle(double ut1_1, double ut1_2) {
  const double d1 = ut1_1 < ut1_2 ? ut1_1 : ut1_2;
  const double d2 = ut1_1 < ut1_2 ? ut1_2 : ut1_1;
  const double t = d1 + (d2 - kJ2000);
  const double f = std::fmod(d1, 1.0) + std::fmod(d2, 1.0);
  return normalised_angle(kTwoPi * (f + 0.7790572732640 + 0.00273781191135448 * t));
}

// The polynomials of the secular mean pole, milliarcseconds in (year - 2000), summed by Horner's
// rule from a zero.
double secular_pole(double c0, double c1, double years) {
  return ((0.0 * years + c1) * years + c0) / 1000.0;
}

}  // namespace

bool interpolate(const EopRows& rows, double mjd, double* ut1_minus_tai, double* xp, double* yp) {
  if (!(rows.first_day <= mjd && mjd <= rows.last_day) || mjd >= rows.expiry) return false;
  long long start =
      static_cast<long long>(std::floor(mjd)) - static_cast<long long>(rows.first_mjd) - 1;
  start = start < 0 ? 0 : start;
  const auto last_start = static_cast<long long>(rows.count) - 4;
  start = start > last_start ? last_start : start;
  double w[4];
  cubic_weights(mjd - (rows.first_mjd + static_cast<double>(start)), w);
  *ut1_minus_tai = weighted(w, rows.ut1_minus_tai + start);
  *xp = weighted(w, rows.xp + start) * kArcsecondsToRadians;
  *yp = weighted(w, rows.yp + start) * kArcsecondsToRadians;
  return true;
}

double greenwich_mean_sidereal_time(double ut1_1, double ut1_2, double tt_1, double tt_2) {
  const double t = ((tt_1 - kJ2000) + tt_2) / kDaysPerCentury;
  const double polynomial =
      0.014506 + (4612.156534 +
                  (1.3915817 + (-0.00000044 + (-0.000029956 + (-0.0000000368) * t) * t) * t) * t) *
                     t;
  return normalised_angle(earth_rotation_angle(ut1_1, ut1_2) + polynomial * kRadiansPerArcsecond);
}

bool arguments_at(const EopRows& rows, const ArcEpoch& epoch, double t, TidalArguments& arguments) {
  const double days = t / kSecondsPerDay;
  double ut1_minus_tai, xp, yp;
  if (!interpolate(rows, epoch.mjd + days, &ut1_minus_tai, &xp, &yp)) return false;
  const double tt_2 = epoch.tt[1] + days;
  const double ut1_2 = epoch.tai[1] + days + ut1_minus_tai / kSecondsPerDay;
  const double since_j2000 = (epoch.tt[0] - kJ2000) + tt_2;
  arguments.gmst = greenwich_mean_sidereal_time(epoch.tai[0], ut1_2, epoch.tt[0], tt_2);
  delaunay_arguments(since_j2000 / kDaysPerCentury, arguments.delaunay);
  arguments.xp = xp / kRadiansPerArcsecond;
  arguments.yp = yp / kRadiansPerArcsecond;
  arguments.year = 2000.0 + since_j2000 / kDaysPerYear;
  return true;
}

void add_pole_tides(double xp, double yp, double year, bool solid, bool ocean, double* dC21,
                    double* dS21) {
  const double years = year - 2000.0;
  const double m1 = xp - secular_pole(55.0, 1.677, years);
  const double m2 = -(yp - secular_pole(320.5, 3.460, years));
  if (solid) {
    *dC21 = *dC21 + -1.333e-9 * (m1 + 0.0115 * m2);
    *dS21 = *dS21 + -1.333e-9 * (m2 - 0.0115 * m1);
  }
  if (ocean) {
    *dC21 = *dC21 + -2.1778e-10 * (m1 - 0.01724 * m2);
    *dS21 = *dS21 + -1.7232e-10 * (m2 - 0.03365 * m1);
  }
}

}  // namespace kestrine::tides
