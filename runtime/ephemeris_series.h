// Geocentric positions of the Sun, the Moon and the planets from the Chebyshev records of a
// JPL ephemeris, at a TDB given as a two-part Julian date (tdb1 + tdb2, as ERFA and jplephem
// take it). Plain C++ that knows neither Python nor the kernel.
//
// The records stay with the caller (for an SPK file, its memory map): a table points into
// them, and the arrays must outlive every Ephemeris made of them. Each step repeats jplephem's
// arithmetic in jplephem's order (the record and the normalised time by the same floored
// divisions, the series by the same recurrence and the same order of additions), so that
// the positions of a table keep jplephem's bits.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace kestrine::ephemeris {

// How the records of a table are timed and summed.
enum class Series {
  // The ephemerides that jplephem's Ephemeris reads from a Python package (de421): records
  // of `length` days from the Julian date `start`, each series summed as sum_k c_k T_k(s),
  // the T_k by their recurrence and the terms added pairwise, as numpy's sum adds them.
  package_days,
  // The type 2 segments of an SPK file: records of `length` seconds from `start` seconds
  // after J2000 (TDB), each series summed by Clenshaw's recurrence from the highest term.
  spk_seconds,
};

// One table of Chebyshev records: coefficient k of component c (x, y, z) of record r at
// data[r * record_stride + c * count + k], record r covering [start + r length,
// start + (r + 1) length].
struct Table {
  Series series;
  const double* data;
  std::size_t records;
  std::size_t record_stride;
  std::size_t count;
  double start;
  double length;
};

// Where a TDB falls in a table: its record and its time s in [-1, 1] within the record.
struct Place {
  std::size_t record;
  double s;
};

// The place of tdb1 + tdb2 in `table`; false outside [start, start + records length].
bool locate(const Table& table, double tdb1, double tdb2, Place& place);

// The three components of `table` at `place`, in the table's unit (km).
std::array<double, 3> evaluate(const Table& table, const Place& place);

// How a body's geocentric position is formed from the tables: table `table` less the
// Earth's barycentric position (less = earth), less table `less_table` (less = table), or
// as it is (less = nothing).
struct Body {
  enum class Less { earth, table, nothing };
  std::size_t table;
  Less less;
  std::size_t less_table;
};

// The Earth's barycentric position, table `barycentre` - earth_weight * table `offset`: for
// a package, the Earth-Moon barycentre less the Earth's share 1 / (1 + EMRAT) of the
// geocentric Moon; for an SPK file, the Earth-Moon barycentre plus the Earth from it
// (earth_weight = -1).
struct Earth {
  std::size_t barycentre;
  std::size_t offset;
  double earth_weight;
};

// The tables that form a set of bodies, and how.
class Ephemeris {
 public:
  static constexpr std::size_t max_tables = 16;

  // Throws std::invalid_argument for more than max_tables tables or an index past them.
  Ephemeris(std::vector<Table> tables, Earth earth, std::vector<Body> bodies);

  std::size_t body_count() const { return bodies_.size(); }

  // The bodies' geocentric positions in metres, 3 per body in their order, into
  // `positions`; false, `positions` untouched, when tdb1 + tdb2 is outside a table.
  bool positions(double tdb1, double tdb2, double* positions) const;

 private:
  std::vector<Table> tables_;
  Earth earth_;
  std::vector<Body> bodies_;
};

}  // namespace kestrine::ephemeris
