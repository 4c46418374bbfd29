// The grid evaluation of kestrine/grid.h over numpy arrays, for kestrine_harmonics.grid.
//
// Field units (GM = 1, R = 1, radii in reference radii): `radius` is one number, the sphere
// of every latitude, or one per latitude. Latitudes and
// longitudes come as their sines and cosines; the Python package checks the arguments
// with their explanations and chooses between the whole grid here and its FFT over the
// order sums. This module checks only what it needs to stay memory-safe.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "grid_threads.h"
#include "instances.h"
#include "kestrine/grid.h"
#include "kestrine/harmonics.h"

namespace py = pybind11;
using kestrine::Harmonics;

int thread_count(const py::handle& threads, std::ptrdiff_t tasks);  // kernel_binding.cpp
std::function<void()> signal_poll();                                // kernel_binding.cpp
namespace grid = kestrine::grid;

namespace {

using Vector = py::array_t<double, py::array::c_style | py::array::forcecast>;

grid::Quantity quantity_of(const std::string& name) {
  if (name == "potential") return grid::Quantity::potential;
  if (name == "acceleration") return grid::Quantity::acceleration;
  throw py::value_error("quantity must be 'potential' or 'acceleration', not '" + name + "'");
}

py::ssize_t length(const Vector& v, const char* what) {
  if (v.ndim() != 1) throw py::value_error(std::string(what) + " must be one-dimensional");
  return v.shape(0);
}

bool positive_and_finite(double radius) { return radius > 0.0 && std::isfinite(radius); }

grid::Circles circles_of(const Vector& sin_latitude, const Vector& cos_latitude,
                         const Vector& radius) {
  const py::ssize_t count = length(sin_latitude, "sin_latitude");
  if (length(cos_latitude, "cos_latitude") != count)
    throw py::value_error("sin_latitude and cos_latitude differ in length");
  if (radius.ndim() == 0) {
    if (!positive_and_finite(*radius.data()))
      throw py::value_error("radius must be positive and finite");
    return {sin_latitude.data(), cos_latitude.data(), count, *radius.data()};
  }
  if (radius.ndim() != 1 || radius.shape(0) != count)
    throw py::value_error("radius must be one number or one per latitude");
  if (!std::all_of(radius.data(), radius.data() + count, positive_and_finite))
    throw py::value_error("radius must be positive and finite");
  return {sin_latitude.data(), cos_latitude.data(), count, 0.0, radius.data()};
}

grid::Meridians meridians_of(const Vector& cos_longitude, const Vector& sin_longitude) {
  const py::ssize_t count = length(cos_longitude, "cos_longitude");
  if (length(sin_longitude, "sin_longitude") != count)
    throw py::value_error("cos_longitude and sin_longitude differ in length");
  return {cos_longitude.data(), sin_longitude.data(), count};
}

py::array_t<double> grid_of(grid::Quantity quantity, py::ssize_t rows, py::ssize_t columns) {
  if (quantity == grid::Quantity::potential) return py::array_t<double>({rows, columns});
  return py::array_t<double>({rows, columns, py::ssize_t{3}});
}

py::array_t<double> evaluate(const py::handle& model_object, const std::string& quantity_name,
                             const Vector& sin_latitude, const Vector& cos_latitude,
                             const Vector& radius, const Vector& cos_longitude,
                             const Vector& sin_longitude, bool total, const py::handle& threads) {
  const Harmonics& model = kestrine::bindings::model_of(model_object);
  const grid::Quantity quantity = quantity_of(quantity_name);
  const grid::Circles circles = circles_of(sin_latitude, cos_latitude, radius);
  const grid::Meridians meridians = meridians_of(cos_longitude, sin_longitude);
  const int workers = thread_count(threads, circles.count);
  py::array_t<double> result = grid_of(quantity, circles.count, meridians.count);
  double* out = result.mutable_data();
  const std::function<void()> poll = signal_poll();
  {
    py::gil_scoped_release unlocked;
    grid::evaluate(model, quantity, circles, meridians, total, workers, out, poll);
  }
  return result;
}

py::array_t<double> order_sums(const py::handle& model_object, const std::string& quantity_name,
                               const Vector& sin_latitude, const Vector& cos_latitude,
                               const Vector& radius, const py::handle& threads) {
  const Harmonics& model = kestrine::bindings::model_of(model_object);
  const grid::Quantity quantity = quantity_of(quantity_name);
  const grid::Circles circles = circles_of(sin_latitude, cos_latitude, radius);
  const int workers = thread_count(threads, circles.count);
  py::array_t<double> result(
      {circles.count, py::ssize_t(model.order) + 1, py::ssize_t(grid::order_sum_width(quantity))});
  double* out = result.mutable_data();
  const std::function<void()> poll = signal_poll();
  {
    py::gil_scoped_release unlocked;
    grid::order_sums(model, quantity, circles, workers, out, poll);
  }
  return result;
}

py::array_t<double> assemble(const std::string& quantity_name, const Vector& sin_latitude,
                             const Vector& cos_latitude, const Vector& radius,
                             const Vector& cos_longitude, const Vector& sin_longitude,
                             const Vector& longitude_sums, bool total) {
  const grid::Quantity quantity = quantity_of(quantity_name);
  const grid::Circles circles = circles_of(sin_latitude, cos_latitude, radius);
  const grid::Meridians meridians = meridians_of(cos_longitude, sin_longitude);
  const py::ssize_t width = grid::longitude_sum_width(quantity);
  if (longitude_sums.ndim() != 3 || longitude_sums.shape(0) != circles.count ||
      longitude_sums.shape(1) != width || longitude_sums.shape(2) != meridians.count)
    throw py::value_error("longitude_sums must be of shape (latitudes, " + std::to_string(width) +
                          ", longitudes)");
  py::array_t<double> result = grid_of(quantity, circles.count, meridians.count);
  grid::assemble(quantity, circles, meridians, longitude_sums.data(), total, result.mutable_data());
  return result;
}

}  // namespace

void register_grid(py::module_& m) {
  m.def("grid", &evaluate, py::arg("model"), py::arg("quantity"), py::arg("sin_latitude"),
        py::arg("cos_latitude"), py::arg("radius"), py::arg("cos_longitude"),
        py::arg("sin_longitude"), py::arg("total") = false, py::arg("threads") = 1,
        "U (i, j) or a (i, j, 3) at every latitude i and longitude j, on one sphere or at one "
        "radius per latitude, the sum over orders by a recurrence in longitude.");
  m.def("grid_order_sums", &order_sums, py::arg("model"), py::arg("quantity"),
        py::arg("sin_latitude"), py::arg("cos_latitude"), py::arg("radius"), py::arg("threads") = 1,
        "The Fourier coefficients in longitude of each latitude: shape (latitudes, order + 1, "
        "2 or 6), cos and sin parts of U, or of R, Phi, Lambda.");
  m.def("grid_assemble", &assemble, py::arg("quantity"), py::arg("sin_latitude"),
        py::arg("cos_latitude"), py::arg("radius"), py::arg("cos_longitude"),
        py::arg("sin_longitude"), py::arg("longitude_sums"), py::arg("total") = false,
        "The grid from the sums over orders at each longitude, of shape (latitudes, 1 or 3, "
        "longitudes).");
}
