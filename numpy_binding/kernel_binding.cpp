// kestrine_harmonics._kernel: the gravity kernel over numpy arrays of positions.
//
// Units are the field's: positions in reference radii, GM = 1 and R = 1, results the
// harmonic terms of degree 2 and up, and with total=True the central term 1/r added
// (the total field). The Python package does the checks with their explanations and the
// units; this module checks only what it needs to stay memory-safe, evaluates with the
// interpreter lock released and returns new arrays.
//
// The evaluations go through the run-time dispatch (dispatch.h), its target chosen when the
// module is loaded and named by the module's `simd_target`.
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "batch.h"
#include "dispatch.h"
#include "kestrine/harmonics.h"

namespace py = pybind11;
using kestrine::Harmonics;
using kestrine::batch::Kind;

namespace {

// The evaluations of the target chosen when the module is loaded.
const kestrine::dispatch::Entries* dispatched = nullptr;

using Rows = py::array_t<double, py::array::c_style | py::array::forcecast>;

std::string shape_text(const Rows& array) {
  std::string text = "(";
  for (py::ssize_t d = 0; d < array.ndim(); ++d)
    text += (d ? ", " : "") + std::to_string(array.shape(d));
  return text + (array.ndim() == 1 ? ",)" : ")");
}

py::ssize_t row_count(const Rows& array, const char* what) {
  if (array.ndim() != 2 || array.shape(1) != 3)
    throw py::value_error(std::string(what) + " must be a (k, 3) array, not of shape " +
                          shape_text(array));
  return array.shape(0);
}

int thread_count(int threads) {
  if (threads < 0) throw py::value_error("threads must be 0 (every core) or positive");
  if (threads > 0) return threads;
  return std::max(1U, std::thread::hardware_concurrency());
}

py::array_t<double> rows_of(py::ssize_t count, py::ssize_t width) {
  if (width == 1) return py::array_t<double>(count);
  if (width == 3) return py::array_t<double>({count, py::ssize_t{3}});
  return py::array_t<double>({count, py::ssize_t{3}, py::ssize_t{3}});
}

void run(const Harmonics& model, Kind kind, const Rows& positions, const Rows* multipliers,
         py::ssize_t count, int threads, bool total, const kestrine::batch::Outputs& out) {
  const int workers = thread_count(threads);
  std::ptrdiff_t refused;
  {
    py::gil_scoped_release unlocked;
    refused = dispatched->evaluate(model, kind, positions.data(),
                                   multipliers ? multipliers->data() : nullptr, count, workers,
                                   out, total);
  }
  if (refused >= 0)
    throw std::invalid_argument("Non-finite or zero harmonic radius at row " +
                                std::to_string(refused));
}

// U (k,) or a (k, 3): the evaluations with one output.
py::array_t<double> one_output(const Harmonics& model, Kind kind, const Rows& positions,
                               int threads, bool total) {
  const py::ssize_t count = row_count(positions, "positions");
  const bool potential = kind == Kind::potential;
  py::array_t<double> result = rows_of(count, potential ? 1 : 3);
  kestrine::batch::Outputs out;
  (potential ? out.potential : out.acceleration) = result.mutable_data();
  run(model, kind, positions, nullptr, count, threads, total, out);
  return result;
}

py::array_t<double> potential(const Harmonics& model, const Rows& positions, int threads,
                              bool total) {
  return one_output(model, Kind::potential, positions, threads, total);
}

py::array_t<double> acceleration(const Harmonics& model, const Rows& positions, int threads,
                                 bool total) {
  return one_output(model, Kind::acceleration, positions, threads, total);
}

// U, a and J from one order-2 evaluation; `potential` null when U is not wanted.
void order_two(const Harmonics& model, const Rows& positions, int threads, bool total,
               double* potential, py::array_t<double>& a, py::array_t<double>& J) {
  kestrine::batch::Outputs out;
  out.potential = potential;
  out.acceleration = a.mutable_data();
  out.jacobian = J.mutable_data();
  run(model, Kind::jacobian, positions, nullptr, a.shape(0), threads, total, out);
}

py::array_t<double> jacobian(const Harmonics& model, const Rows& positions, int threads,
                             bool total) {
  const py::ssize_t count = row_count(positions, "positions");
  py::array_t<double> a = rows_of(count, 3), J = rows_of(count, 9);
  order_two(model, positions, threads, total, nullptr, a, J);
  return J;
}

py::tuple potential_acceleration_jacobian(const Harmonics& model, const Rows& positions,
                                          int threads, bool total) {
  const py::ssize_t count = row_count(positions, "positions");
  py::array_t<double> U = rows_of(count, 1), a = rows_of(count, 3), J = rows_of(count, 9);
  order_two(model, positions, threads, total, U.mutable_data(), a, J);
  return py::make_tuple(U, a, J);
}

py::tuple adjoint(const Harmonics& model, const Rows& positions, const Rows& multipliers,
                  int threads, bool total) {
  const py::ssize_t count = row_count(positions, "positions");
  if (row_count(multipliers, "multipliers") != count)
    throw py::value_error("multipliers of shape " + shape_text(multipliers) +
                          " for positions of shape " + shape_text(positions));
  py::array_t<double> f = rows_of(count, 3), J = rows_of(count, 9), g = rows_of(count, 3),
                      H = rows_of(count, 9);
  kestrine::batch::Outputs out;
  out.acceleration = f.mutable_data();
  out.jacobian = J.mutable_data();
  out.adjoint_gradient = g.mutable_data();
  out.adjoint_hessian = H.mutable_data();
  run(model, Kind::adjoint, positions, &multipliers, count, threads, total, out);
  return py::make_tuple(g, H);
}

}  // namespace

PYBIND11_MODULE(_kernel, m) {
  m.doc() = "The harmonic gravity kernel over (k, 3) numpy arrays, in field units.";
  const kestrine::dispatch::Target& target =
      kestrine::dispatch::choose_target(std::getenv("KESTRINE_SIMD"));
  dispatched = target.entries;
  m.attr("simd_target") = target.name;
  py::class_<Harmonics>(m, "Harmonics",
                        "A validated model: coefficients C[n, m], S[n, m] and the truncation "
                        "degree and order; evaluations read degrees 2..degree.")
      .def(py::init([](Eigen::MatrixXd C, Eigen::MatrixXd S, std::int32_t degree,
                       std::int32_t order) {
             return Harmonics(std::move(C), std::move(S), degree, order);
           }),
           py::arg("C"), py::arg("S"), py::arg("degree"), py::arg("order"))
      .def_readonly("degree", &Harmonics::degree)
      .def_readonly("order", &Harmonics::order)
      .def(py::pickle(
          [](const Harmonics& h) { return py::make_tuple(h.C, h.S, h.degree, h.order); },
          [](const py::tuple& t) {
            return Harmonics(t[0].cast<Eigen::MatrixXd>(), t[1].cast<Eigen::MatrixXd>(),
                             t[2].cast<std::int32_t>(), t[3].cast<std::int32_t>());
          }))
      .def("potential", &potential, py::arg("positions"), py::arg("threads") = 1,
           py::arg("total") = false, "U at each row of a (k, 3) array: shape (k,).")
      .def("acceleration", &acceleration, py::arg("positions"), py::arg("threads") = 1,
           py::arg("total") = false, "a = grad U at each row: shape (k, 3).")
      .def("jacobian", &jacobian, py::arg("positions"), py::arg("threads") = 1,
           py::arg("total") = false,
           "J at each row: shape (k, 3, 3), J[i, j, k] = d a_j / d x_k.")
      .def("potential_acceleration_jacobian", &potential_acceleration_jacobian,
           py::arg("positions"), py::arg("threads") = 1, py::arg("total") = false,
           "(U, a, J) from one order-2 evaluation: shapes (k,), (k, 3) and (k, 3, 3).")
      .def("adjoint", &adjoint, py::arg("positions"), py::arg("multipliers"),
           py::arg("threads") = 1, py::arg("total") = false,
           "(g, H) with g = J^T l and H = d^2 (l . a) / dx^2 for the multipliers l of each "
           "row: shapes (k, 3) and (k, 3, 3).");
}
