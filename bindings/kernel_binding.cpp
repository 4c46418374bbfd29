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
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "coefficient_rows_binding.h"
#include "dispatch.h"
#include "ephemeris_binding.h"
#include "force_model_binding.h"
#include "instances.h"
#include "kestrine/evaluation.h"
#include "kestrine/harmonics.h"
#include "parallel.h"
#include "point_evaluator.h"
#include "threaded_batches.h"
#include "tides_binding.h"

namespace py = pybind11;

void register_grid(py::module_& m);  // grid_binding.cpp
using kestrine::Harmonics;
using kestrine::Kind;
using kestrine::bindings::model_of;

namespace {

using Rows = py::array_t<double, py::array::c_style | py::array::forcecast>;

// `values` as a C-ordered float64 array. Converted here rather than by the argument
// caster, so that numpy's own error (MemoryError, a ragged list) comes out instead of
// "incompatible function arguments"; complex values are refused before the cast would
// drop their imaginary parts.
Rows real_array(const py::handle& values, const char* what) {
  const py::array natural(py::reinterpret_borrow<py::object>(values));
  if (natural.dtype().kind() == 'c')
    throw py::type_error(std::string(what) + " must be real numbers, not complex (dtype " +
                         std::string(py::str(natural.dtype())) +
                         "): their imaginary parts would be lost");
  return Rows(natural);
}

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

// A coefficient matrix: two dimensions, or one for a single column.
Eigen::MatrixXd coefficient_matrix(const py::handle& values, const char* what) {
  const Rows elements = real_array(values, what);
  if (elements.ndim() < 1 || elements.ndim() > 2)
    throw py::type_error(std::string(what) + " must be a matrix, not an array of shape " +
                         shape_text(elements));
  const py::ssize_t columns = elements.ndim() == 2 ? elements.shape(1) : 1;
  using RowMajor = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
  return Eigen::Map<const RowMajor>(elements.data(), elements.shape(0), columns);
}

// A Python integer's value, held at the ends of long long past them; none for an object
// that is not an integer.
std::optional<long long> integer_value(const py::handle& value) {
  if (!PyIndex_Check(value.ptr())) return std::nullopt;
  const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  int beyond = 0;  // the sign of a number past long long
  const long long number = PyLong_AsLongLongAndOverflow(index.ptr(), &beyond);
  if (beyond != 0)
    return beyond > 0 ? std::numeric_limits<long long>::max()
                      : std::numeric_limits<long long>::min();
  return number;
}

}  // namespace

// The threads of one of this module's calls over `tasks` pieces of work, for `threads` as
// the caller gives it: any integer, given to the thread rule (parallel::threads_for, whose
// refusal of a negative count comes out as ValueError). Also for grid_binding.cpp.
int thread_count(const py::handle& threads, std::ptrdiff_t tasks) {
  const std::optional<long long> requested = integer_value(threads);
  if (!requested)
    throw py::type_error("threads must be an integer (0 for every usable CPU), not " +
                         std::string(Py_TYPE(threads.ptr())->tp_name));
  return kestrine::parallel::threads_for(*requested, tasks);
}

namespace {

// The interpreter's main thread, the one that handles signals, as the module saw it on
// import.
unsigned long g_main_thread = 0;

// Between blocks of rows (latitudes of a grid), on the caller's thread when it is the main
// thread: a pending signal (Ctrl-C) stops the batch, its Python exception raised once the helper
// threads are done. The interpreter lock is taken at most every 50 ms. Other threads do not poll:
// no signal is handled there, and one of them taking the lock while the interpreter exits would be
// ended inside the batch.
class SignalPoll {
 public:
  void operator()() {
    const auto now = std::chrono::steady_clock::now();
    if (now - last_ < std::chrono::milliseconds(50)) return;
    last_ = now;
    py::gil_scoped_acquire locked;
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
};

}  // namespace

// The poll of a call's Schedule or grid: SignalPoll on the interpreter's main thread, none
// elsewhere. Also for grid_binding.cpp.
std::function<void()> signal_poll() {
  if (PyThread_get_thread_ident() != g_main_thread) return {};
  return SignalPoll();
}

namespace {

// The largest count the package's threads= takes: the C int of the JAX handlers' attribute.
constexpr long long kLargestThreadCount = std::numeric_limits<std::int32_t>::max();

// _kernel.threads_for: the thread rule as the package's threads= arguments take it, with
// its messages, which show the value: an integer from 0 to kLargestThreadCount, a bool
// (Python's or numpy's) refused.
int package_thread_count(const py::handle& threads, const py::handle& tasks) {
  const auto value_text = [](const py::handle& value) {
    return std::string(py::str(py::type::handle_of(value).attr("__name__"))) + " " +
           std::string(py::repr(value));
  };
  const auto count_text = [&] {
    return std::string(py::str(py::module_::import("operator").attr("index")(threads)));
  };
  if (PyBool_Check(threads.ptr()) ||
      py::isinstance(threads, py::module_::import("numpy").attr("bool_")))
    throw py::type_error("threads must be an integer (0 for every usable CPU), not " +
                         std::string(py::repr(threads)));
  const std::optional<long long> requested = integer_value(threads);
  if (!requested) throw py::type_error("threads must be an integer, not " + value_text(threads));
  if (*requested < 0)
    throw py::value_error(
        "threads must be 0 (every usable CPU) or a positive number of threads, not " +
        count_text());
  if (*requested > kLargestThreadCount)
    throw py::value_error("threads " + count_text() +
                          " is above the largest count the kernel takes, " +
                          std::to_string(kLargestThreadCount));
  const std::optional<long long> pieces =
      tasks.is_none() ? std::numeric_limits<long long>::max() : integer_value(tasks);
  if (!pieces) throw py::type_error("tasks must be an integer or None, not " + value_text(tasks));
  return kestrine::parallel::threads_for(*requested, static_cast<std::ptrdiff_t>(*pieces));
}

// A new tuple of the objects; MemoryError when it cannot be made (pybind11's own tuple
// raises RuntimeError then).
template <class... Objects>
py::tuple new_tuple(const Objects&... objects) {
  PyObject* const tuple = PyTuple_New(sizeof...(Objects));
  if (!tuple) throw py::error_already_set();
  Py_ssize_t i = 0;
  (PyTuple_SET_ITEM(tuple, i++, objects.inc_ref().ptr()), ...);
  return py::reinterpret_steal<py::tuple>(tuple);
}

template <class T>
py::object to_python(const T& value) {
  auto converted = py::reinterpret_steal<py::object>(
      py::detail::make_caster<T>::cast(value, py::return_value_policy::copy, nullptr));
  if (!converted) throw py::error_already_set();
  return converted;
}

py::array_t<double> rows_of(py::ssize_t count, py::ssize_t width) {
  if (width == 1) return py::array_t<double>(count);
  if (width == 3) return py::array_t<double>({count, py::ssize_t{3}});
  if (width == 9) return py::array_t<double>({count, py::ssize_t{3}, py::ssize_t{3}});
  return py::array_t<double>({count, py::ssize_t{3}, py::ssize_t{3}, py::ssize_t{3}});
}

void run(const Harmonics& model, Kind kind, const Rows& positions, const Rows* multipliers,
         py::ssize_t count, const py::handle& threads, bool total,
         const kestrine::batch::Outputs& out) {
  kestrine::batch::Schedule schedule;
  schedule.threads = thread_count(threads, count);
  schedule.poll = signal_poll();
  std::ptrdiff_t refused;
  {
    py::gil_scoped_release unlocked;
    refused = kestrine::dispatch::selected().entries->evaluate(
        model, kind, positions.data(), multipliers ? multipliers->data() : nullptr, count, schedule,
        out, total);
  }
  if (refused >= 0)
    throw std::invalid_argument(std::string(kestrine::kRadiusRefusal) + " at row " +
                                std::to_string(refused));
}

// Builds the model into a new instance (install: a failure leaves an instance that owns
// nothing).
void construct(py::detail::value_and_holder& holder, const py::handle& C, const py::handle& S,
               std::int32_t degree, std::int32_t order) {
  kestrine::bindings::install(
      holder, std::make_unique<Harmonics>(coefficient_matrix(C, "C"), coefficient_matrix(S, "S"),
                                          degree, order));
}

// U (k,) or a (k, 3): the evaluations with one output.
py::array_t<double> one_output(const py::handle& self, Kind kind, const py::handle& values,
                               const py::handle& threads, bool total) {
  const Harmonics& model = model_of(self);
  const Rows positions = real_array(values, "positions");
  const py::ssize_t count = row_count(positions, "positions");
  const bool potential = kind == Kind::potential;
  py::array_t<double> result = rows_of(count, potential ? 1 : 3);
  kestrine::batch::Outputs out;
  (potential ? out.potential : out.acceleration) = result.mutable_data();
  run(model, kind, positions, nullptr, count, threads, total, out);
  return result;
}

py::array_t<double> potential(const py::handle& self, const py::handle& positions,
                              const py::handle& threads, bool total) {
  return one_output(self, Kind::potential, positions, threads, total);
}

py::array_t<double> acceleration(const py::handle& self, const py::handle& positions,
                                 const py::handle& threads, bool total) {
  return one_output(self, Kind::acceleration, positions, threads, total);
}

// U, a and J from one order-2 evaluation; `potential` null when U is not wanted.
void order_two(const Harmonics& model, const Rows& positions, const py::handle& threads, bool total,
               double* potential, py::array_t<double>& a, py::array_t<double>& J) {
  kestrine::batch::Outputs out;
  out.potential = potential;
  out.acceleration = a.mutable_data();
  out.jacobian = J.mutable_data();
  run(model, Kind::acceleration_jacobian, positions, nullptr, a.shape(0), threads, total, out);
}

py::array_t<double> jacobian(const py::handle& self, const py::handle& values,
                             const py::handle& threads, bool total) {
  const Harmonics& model = model_of(self);
  const Rows positions = real_array(values, "positions");
  const py::ssize_t count = row_count(positions, "positions");
  py::array_t<double> a = rows_of(count, 3), J = rows_of(count, 9);
  order_two(model, positions, threads, total, nullptr, a, J);
  return J;
}

py::tuple potential_acceleration_jacobian(const py::handle& self, const py::handle& values,
                                          const py::handle& threads, bool total) {
  const Harmonics& model = model_of(self);
  const Rows positions = real_array(values, "positions");
  const py::ssize_t count = row_count(positions, "positions");
  py::array_t<double> U = rows_of(count, 1), a = rows_of(count, 3), J = rows_of(count, 9);
  order_two(model, positions, threads, total, U.mutable_data(), a, J);
  return new_tuple(U, a, J);
}

// The first row of multipliers holding a NaN or an infinity, or -1.
py::ssize_t first_non_finite_row(const Rows& rows) {
  const double* x = rows.data();
  for (py::ssize_t i = 0; i < rows.shape(0); ++i)
    if (!(std::isfinite(x[3 * i]) && std::isfinite(x[3 * i + 1]) && std::isfinite(x[3 * i + 2])))
      return i;
  return -1;
}

py::tuple adjoint(const py::handle& self, const py::handle& position_values,
                  const py::handle& multiplier_values, const py::handle& threads, bool total) {
  const Harmonics& model = model_of(self);
  const Rows positions = real_array(position_values, "positions");
  const Rows multipliers = real_array(multiplier_values, "multipliers");
  const py::ssize_t count = row_count(positions, "positions");
  if (row_count(multipliers, "multipliers") != count)
    throw py::value_error("multipliers of shape " + shape_text(multipliers) +
                          " for positions of shape " + shape_text(positions));
  if (const py::ssize_t row = first_non_finite_row(multipliers); row >= 0)
    throw py::value_error("multipliers at row " + std::to_string(row) +
                          " are not finite: every multiplier must be a finite number");
  py::array_t<double> f = rows_of(count, 3), J = rows_of(count, 9), g = rows_of(count, 3),
                      H = rows_of(count, 9);
  kestrine::batch::Outputs out;
  out.acceleration = f.mutable_data();
  out.jacobian = J.mutable_data();
  out.adjoint_gradient = g.mutable_data();
  out.adjoint_hessian = H.mutable_data();
  run(model, Kind::adjoint_derivatives, positions, &multipliers, count, threads, total, out);
  return new_tuple(g, H);
}

// T (k, 3, 3, 3) from one order-3 evaluation per row.
py::array_t<double> third_derivatives(const py::handle& self, const py::handle& values,
                                      const py::handle& threads, bool total) {
  const Harmonics& model = model_of(self);
  const Rows positions = real_array(values, "positions");
  const py::ssize_t count = row_count(positions, "positions");
  py::array_t<double> T = rows_of(count, 27);
  kestrine::batch::Outputs out;
  out.third_derivatives = T.mutable_data();
  run(model, Kind::third_derivatives, positions, nullptr, count, threads, total, out);
  return T;
}

}  // namespace

PYBIND11_MODULE(_kernel, m) {
  m.doc() = "The harmonic gravity kernel over (k, 3) numpy arrays, in field units.";
  m.attr("simd_target") = kestrine::dispatch::selected().name;
  g_main_thread =
      py::module_::import("threading").attr("main_thread")().attr("ident").cast<unsigned long>();
  register_coefficient_rows(m);
  register_ephemeris(m);
  register_tides(m);
  py::class_<Harmonics>(m, "Harmonics",
                        "A validated model: coefficients C[n, m], S[n, m] and the truncation "
                        "degree and order; evaluations read degrees 2..degree.")
      .def("__init__", &construct, py::detail::is_new_style_constructor(), py::arg("C"),
           py::arg("S"), py::arg("degree"), py::arg("order"))
      .def_property_readonly("degree", [](py::handle self) { return model_of(self).degree; })
      .def_property_readonly("order", [](py::handle self) { return model_of(self).order; })
      // Pickles as a call of the constructor, in every protocol.
      .def("__reduce__",
           [](py::handle self) {
             const Harmonics& model = model_of(self);
             return new_tuple(py::type::of(self),
                              new_tuple(to_python(model.C), to_python(model.S),
                                        to_python(model.degree), to_python(model.order)));
           })
      // The state of pickles written before __reduce__: (C, S, degree, order).
      .def(
          "__setstate__",
          [](py::detail::value_and_holder& holder, const py::tuple& state) {
            if (state.size() != 4)
              throw py::value_error("a Harmonics state is (C, S, degree, order)");
            construct(holder, state[0], state[1], state[2].cast<std::int32_t>(),
                      state[3].cast<std::int32_t>());
          },
          py::detail::is_new_style_constructor())
      .def("potential", &potential, py::arg("positions"), py::arg("threads") = 1,
           py::arg("total") = false, "U at each row of a (k, 3) array: shape (k,).")
      .def("acceleration", &acceleration, py::arg("positions"), py::arg("threads") = 1,
           py::arg("total") = false, "a = grad U at each row: shape (k, 3).")
      .def("jacobian", &jacobian, py::arg("positions"), py::arg("threads") = 1,
           py::arg("total") = false, "J at each row: shape (k, 3, 3), J[i, j, k] = d a_j / d x_k.")
      .def("potential_acceleration_jacobian", &potential_acceleration_jacobian,
           py::arg("positions"), py::arg("threads") = 1, py::arg("total") = false,
           "(U, a, J) from one order-2 evaluation: shapes (k,), (k, 3) and (k, 3, 3).")
      .def("adjoint", &adjoint, py::arg("positions"), py::arg("multipliers"),
           py::arg("threads") = 1, py::arg("total") = false,
           "(g, H) with g = J^T l and H = d^2 (l . a) / dx^2 for the multipliers l of each "
           "row: shapes (k, 3) and (k, 3, 3).")
      .def("third_derivatives", &third_derivatives, py::arg("positions"), py::arg("threads") = 1,
           py::arg("total") = false,
           "T[i, j, m, q] = d^3 U / dx_j dx_m dx_q at each row from one order-3 evaluation (the "
           "numbers of adjoint's H with unit multipliers e_j): shape (k, 3, 3, 3).");
  m.def("threads_for", &package_thread_count, py::arg("threads"), py::arg("tasks") = py::none(),
        "The threads a call with threads= gets over `tasks` pieces of work that may run apart "
        "(rows, latitudes; None for no cap by work): 0 for every CPU the process may run on, "
        "never more than those CPUs nor than the tasks, at least 1.");
  register_grid(m);
  register_point_evaluator(m);
  register_force_model(m);
}
