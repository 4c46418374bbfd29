#include "ephemeris_series.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace kestrine::ephemeris {
namespace {

constexpr double j2000 = 2451545.0;  // Julian date of J2000, TDB
constexpr double seconds_per_day = 86400.0;
constexpr double metres_per_kilometre = 1000.0;
constexpr std::size_t max_coefficients = 64;

// numpy's floored division of doubles (and Python's): the quotient as an integral value and
// the remainder with the divisor's sign, for a divisor above zero.
double floored_division(double a, double b, double& remainder) {
  double mod = std::fmod(a, b);
  double quotient = (a - mod) / b;
  if (mod != 0.0) {
    if ((b < 0.0) != (mod < 0.0)) {
      mod += b;
      quotient -= 1.0;
    }
  } else {
    mod = std::copysign(0.0, b);
  }
  double whole = std::copysign(0.0, a / b);
  if (quotient != 0.0) {
    whole = std::floor(quotient);
    if (quotient - whole > 0.5) whole += 1.0;
  }
  remainder = mod;
  return whole;
}

// The record (as a double) and the offset into it of tdb1 + tdb2, in the table's unit, by
// jplephem's divisions: for a package one, of the days since the start; for an SPK segment,
// three, keeping the whole days and their fraction apart.
double record_and_offset(const Table& table, double tdb1, double tdb2, double& offset) {
  if (table.series == Series::package_days)
    return floored_division((tdb1 - table.start) + tdb2, table.length, offset);
  double offset1, offset2;
  double index1 =
      floored_division((tdb1 - j2000) * seconds_per_day - table.start, table.length, offset1);
  double index2 = floored_division(tdb2 * seconds_per_day, table.length, offset2);
  double index3 = floored_division(offset1 + offset2, table.length, offset);
  return index1 + index2 + index3;
}

// numpy's pairwise sum of n doubles (eight partial sums below 128 terms, halves above).
double pairwise_sum(const double* terms, std::size_t n) {
  if (n < 8) {
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum += terms[i];
    return sum;
  }
  if (n > 128) {
    std::size_t half = n / 2;
    half -= half % 8;
    return pairwise_sum(terms, half) + pairwise_sum(terms + half, n - half);
  }
  double r[8];
  for (std::size_t j = 0; j < 8; ++j) r[j] = terms[j];
  std::size_t i = 8;
  for (; i < n - n % 8; i += 8)
    for (std::size_t j = 0; j < 8; ++j) r[j] += terms[i + j];
  double sum = ((r[0] + r[1]) + (r[2] + r[3])) + ((r[4] + r[5]) + (r[6] + r[7]));
  for (; i < n; ++i) sum += terms[i];
  return sum;
}

// sum_k c_k T_k(s) with T_0 = 1, T_1 = s, T_k = 2 s T_(k-1) - T_(k-2), the terms added
// pairwise.
double power_sum(const double* c, std::size_t count, double s) {
  double T[max_coefficients];
  double terms[max_coefficients];
  T[0] = 1.0;
  T[1] = s;
  double two_s = s + s;
  for (std::size_t k = 2; k < count; ++k) T[k] = two_s * T[k - 1] - T[k - 2];
  for (std::size_t k = 0; k < count; ++k) terms[k] = T[k] * c[k];
  return pairwise_sum(terms, count);
}

// sum_k c_k T_k(s) by Clenshaw's recurrence, from the highest term down.
double clenshaw_sum(const double* c, std::size_t count, double s) {
  double s2 = 2.0 * s;
  double w0 = 0.0, w1 = 0.0;
  for (std::size_t k = count - 1; k >= 1; --k) {
    double w2 = w1;
    w1 = w0;
    w0 = c[k] + (s2 * w1 - w2);
  }
  return c[0] + (s * w0 - w1);
}

}  // namespace

bool locate(const Table& table, double tdb1, double tdb2, Place& place) {
  double offset;
  double index = record_and_offset(table, tdb1, tdb2, offset);
  double records = static_cast<double>(table.records);
  // Past the last record's end jplephem would extrapolate it; refused here.
  if (!(index >= 0.0 && index <= records) || (index == records && offset > 0.0)) return false;
  auto record = static_cast<std::size_t>(index);
  if (record == table.records) {
    record -= 1;
    offset += table.length;
  }
  place = {record, 2.0 * offset / table.length - 1.0};
  return true;
}

std::array<double, 3> evaluate(const Table& table, const Place& place) {
  const double* record = table.data + place.record * table.record_stride;
  auto sum = table.series == Series::package_days ? power_sum : clenshaw_sum;
  std::array<double, 3> components;
  for (std::size_t c = 0; c < 3; ++c)
    components[c] = sum(record + c * table.count, table.count, place.s);
  return components;
}

Ephemeris::Ephemeris(std::vector<Table> tables, Earth earth, std::vector<Body> bodies)
    : tables_(std::move(tables)), earth_(earth), bodies_(std::move(bodies)) {
  if (tables_.size() > max_tables)
    throw std::invalid_argument("an ephemeris takes at most 16 tables");
  for (const Table& table : tables_)
    if (table.count < 2 || table.count > max_coefficients || table.records == 0 ||
        !(table.length > 0.0) || table.record_stride < 3 * table.count)
      throw std::invalid_argument(
          "a table needs 2 to 64 coefficients a series, one record or more, a length above "
          "zero and records of three series or more");
  auto known = [&](std::size_t index) { return index < tables_.size(); };
  bool valid = known(earth_.barycentre) && known(earth_.offset);
  for (const Body& body : bodies_)
    valid =
        valid && known(body.table) && (body.less != Body::Less::table || known(body.less_table));
  if (!valid) throw std::invalid_argument("a table index past the ephemeris's tables");
}

bool Ephemeris::positions(double tdb1, double tdb2, double* positions) const {
  Place places[max_tables];
  for (std::size_t t = 0; t < tables_.size(); ++t)
    if (!locate(tables_[t], tdb1, tdb2, places[t])) return false;
  std::array<double, 3> values[max_tables];
  for (std::size_t t = 0; t < tables_.size(); ++t) values[t] = evaluate(tables_[t], places[t]);
  std::array<double, 3> earth;
  for (std::size_t c = 0; c < 3; ++c)
    earth[c] = values[earth_.barycentre][c] - earth_.earth_weight * values[earth_.offset][c];
  for (std::size_t b = 0; b < bodies_.size(); ++b) {
    const Body& body = bodies_[b];
    for (std::size_t c = 0; c < 3; ++c) {
      double km = values[body.table][c];
      if (body.less == Body::Less::earth) km = km - earth[c];
      if (body.less == Body::Less::table) km = km - values[body.less_table][c];
      positions[3 * b + c] = metres_per_kilometre * km;
    }
  }
  return true;
}

}  // namespace kestrine::ephemeris
