// kestrine_harmonics._kernel.Ephemeris: the geocentric positions of a set of bodies from the
// Chebyshev records of a JPL ephemeris (numpy arrays that it keeps alive), and
// third_body_accelerations: their pull on satellites in the Earth-centred frame.
#include "ephemeris_binding.h"

#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "ephemeris_series.h"
#include "instances.h"
#include "third_bodies.h"

namespace py = pybind11;
using kestrine::ephemeris::Body;
using kestrine::ephemeris::Earth;
using kestrine::ephemeris::Series;
using kestrine::ephemeris::Table;

namespace {

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Turns Python tuples and arrays into the compiled ephemeris model and wraps its results, and
// those of the point-mass accelerations, as numpy arrays. Construction runs through
// make_ephemeris, which checks each table against its data and keeps the arrays beside the model,
// because the tables hold bare pointers into them. The two evaluations are independent: positions
// fills one row per body, and accelerations takes body positions as an argument, so a caller can
// pass one's result to the other. Shapes are checked here, before any pointer reaches the compiled
// routines.
Series series_named(const std::string& name) {
  if (name == "package_days") return Series::package_days;
  if (name == "spk_seconds") return Series::spk_seconds;
  throw py::value_error("a table's series must be 'package_days' or 'spk_seconds', not '" + name +
                        "'");
}

// Says what is subtracted from a body's own series; the names are matched exactly, and any other
// raises ValueError.
Body::Less less_named(const std::string& name) {
  if (name == "earth") return Body::Less::earth;
  if (name == "table") return Body::Less::table;
  if (name == "nothing") return Body::Less::nothing;
  throw py::value_error("a body's subtrahend must be 'earth', 'table' or 'nothing', not '" + name +
                        "'");
}

// A table from (series, data, records, record_stride, count, start, length), its data a
// C-contiguous float64 array that holds records * record_stride numbers or more.
Table table_of(const py::tuple& fields, std::vector<py::array>& arrays) {
  // The length is checked first so that a malformed tuple gets this message and not an index error
  // from a field access below.
  if (fields.size() != 7)
    throw py::value_error(
        "a table is (series, data, records, record_stride, count, start, length)");
  // Without forcecast, only casts that numpy counts as safe are made. An input of another layout
  // or a narrower type is converted into a new array, so the pointer taken below may belong to
  // that copy and not to the caller's array.
  auto data = py::array_t<double, py::array::c_style>::ensure(fields[1]);
  if (!data) throw py::type_error("a table's data must be a C-contiguous float64 array");
  Table table{series_named(fields[0].cast<std::string>()),
              data.data(),
              fields[2].cast<std::size_t>(),
              fields[3].cast<std::size_t>(),
              fields[4].cast<std::size_t>(),
              fields[5].cast<double>(),
              fields[6].cast<double>()};
  // The last record's three series end (records - 1) * record_stride + 3 * count numbers in.
  auto size = static_cast<std::size_t>(data.size());
  // With records 4, record_stride 45 and count 14, series is 42 and the data need 3 * 45 + 42 =
  // 177 numbers: (177 - 42) / 45 = 3 passes, while 176 numbers give 134 / 45 = 2 and are refused.
  // The test size < series has to come before the subtraction, which is unsigned and would wrap.
  // Dividing also avoids forming records * record_stride, which could overflow.
  std::size_t series = 3 * table.count;
  if (table.records == 0 || table.count == 0 || table.record_stride < series || size < series ||
      (size - series) / table.record_stride < table.records - 1)
    throw py::value_error("a table's data holds fewer numbers than its records");
  // Moving the handle does not move the numbers, so table.data stays valid for as long as this
  // list holds the array.
  arrays.push_back(std::move(data));
  return table;
}

// Bodies and the Earth rule refer to tables by index, so the tables are made in the order given.
// If any tuple is refused, the exception releases the arrays gathered so far.
std::unique_ptr<CompiledEphemeris> make_ephemeris(const std::vector<py::tuple>& tables,
                                                  const py::tuple& earth,
                                                  const std::vector<py::tuple>& bodies) {
  std::vector<py::array> arrays;
  std::vector<Table> made;
  for (const py::tuple& fields : tables) made.push_back(table_of(fields, arrays));
  Earth earth_rule{earth[0].cast<std::size_t>(), earth[1].cast<std::size_t>(),
                   earth[2].cast<double>()};
  std::vector<Body> rules;
  for (const py::tuple& body : bodies)
    rules.push_back({body[0].cast<std::size_t>(), less_named(body[1].cast<std::string>()),
                     body[2].cast<std::size_t>()});
  // The model's constructor reports a bad set of rules as std::invalid_argument; its message is
  // passed on as a ValueError.
  try {
    return std::make_unique<CompiledEphemeris>(CompiledEphemeris{
        kestrine::ephemeris::Ephemeris(std::move(made), earth_rule, std::move(rules)),
        std::move(arrays)});
  } catch (const std::invalid_argument& error) {
    throw py::value_error(error.what());
  }
}

// The date stays in two parts down to the model, since adding them here would round away part of
// the time of day.
py::object positions(const CompiledEphemeris& self, double tdb1, double tdb2) {
  py::array_t<double> out({static_cast<py::ssize_t>(self.model.body_count()), py::ssize_t{3}});
  // The array is allocated without being filled, so on failure it is dropped and None returned,
  // and no unset numbers reach Python.
  if (!self.model.positions(tdb1, tdb2, out.mutable_data())) return py::none();
  return std::move(out);
}

// The rows of (3,) or (k, 3) positions, each finite, in the package's words.
py::ssize_t checked_rows(const Doubles& positions) {
  // A lone (3,) position counts as one row, and a (0, 3) array passes with no rows.
  bool single = positions.ndim() == 1 && positions.shape(0) == 3;
  if (!single && !(positions.ndim() == 2 && positions.shape(1) == 3))
    throw py::value_error("positions must have shape (3,) or (k, 3), not " +
                          py::repr(positions.attr("shape")).cast<std::string>());
  py::ssize_t rows = single ? 1 : positions.shape(0);
  const double* r = positions.data();
  // Stops at the first bad row and names it: a NaN at r[4] lies in r[3] to r[5], so the message
  // says row 1.
  for (py::ssize_t k = 0; k < rows; ++k)
    if (!(std::isfinite(r[3 * k]) && std::isfinite(r[3 * k + 1]) && std::isfinite(r[3 * k + 2])))
      throw py::value_error("positions row " + std::to_string(k) + " is " +
                            py::repr(py::list(py::make_tuple(r[3 * k], r[3 * k + 1], r[3 * k + 2])))
                                .cast<std::string>() +
                            ": every position must be finite");
  return rows;
}

py::object accelerations(const Doubles& bodies, const Doubles& gm, const Doubles& positions,
                         bool jacobian) {
  // The dimension counts are tested before the shapes, because asking for an axis that does not
  // exist raises a different error.
  if (bodies.ndim() != 2 || bodies.shape(1) != 3 || gm.ndim() != 1 ||
      gm.shape(0) != bodies.shape(0))
    throw py::value_error("bodies must be (n, 3) positions and gm their n parameters");
  py::ssize_t k = checked_rows(positions);
  bool single = positions.ndim() == 1;
  // The output follows the input's form: (3,) gives a (3,) acceleration and a (3, 3) Jacobian,
  // while (1, 3) gives (1, 3) and (1, 3, 3).
  auto a = single ? py::array_t<double>(3) : py::array_t<double>({k, py::ssize_t{3}});
  py::array_t<double> J;
  if (jacobian)
    J = single ? py::array_t<double>({py::ssize_t{3}, py::ssize_t{3}})
               : py::array_t<double>({k, py::ssize_t{3}, py::ssize_t{3}});
  // A null Jacobian pointer tells the routine that only accelerations are wanted; J then stays an
  // empty placeholder that is not returned.
  kestrine::third_bodies::accelerations(
      bodies.data(), gm.data(), static_cast<std::size_t>(bodies.shape(0)), positions.data(),
      static_cast<std::size_t>(k), a.mutable_data(), jacobian ? J.mutable_data() : nullptr);
  if (jacobian) return py::make_tuple(a, J);
  return std::move(a);
}

}  // namespace

void register_ephemeris(py::module_& m) {
  py::class_<CompiledEphemeris>(m, "Ephemeris",
                                "Geocentric positions (m) of bodies from Chebyshev records.")
      .def(
          "__init__",
          [](py::detail::value_and_holder& holder, const std::vector<py::tuple>& tables,
             const py::tuple& earth, const std::vector<py::tuple>& bodies) {
            // The tag below makes pybind11 pass the instance's value_and_holder in place of self,
            // and install receives the finished object with it.
            kestrine::bindings::install(holder, make_ephemeris(tables, earth, bodies));
          },
          py::detail::is_new_style_constructor(), py::arg("tables"), py::arg("earth"),
          py::arg("bodies"))
      .def_property_readonly("body_count",
                             [](const CompiledEphemeris& self) { return self.model.body_count(); })
      .def("positions", &positions, py::arg("tdb1"), py::arg("tdb2"),
           "The (n, 3) geocentric positions at the TDB tdb1 + tdb2 (a two-part Julian date), "
           "or None outside a table.");
  // The jacobian flag also sets the return type: a tuple (a, J) when true, the bare array when
  // false.
  m.def("third_body_accelerations", &accelerations, py::arg("bodies"), py::arg("gm"),
        py::arg("positions"), py::arg("jacobian"),
        "The (k, 3) accelerations (and, with jacobian, the (k, 3, 3) Jacobians) of positions "
        "by point masses in the Earth-centred frame, the indirect term included.");
}
