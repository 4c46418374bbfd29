// One position per call: _kernel.PointGravity, and _kernel.OrbitRightHandSide, the
// right-hand sides of the equations of motion in an inertial frame that ride on it
// (orbit_forms.h), and _kernel.CoefficientChanges.
#include "point_evaluator.h"

#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "orbit_forms.h"

namespace py = pybind11;
using namespace kestrine::bindings;

namespace {

Rotation rotation_of(double rate, double angle_at_epoch, double epoch, const py::object& left,
                     const py::object& right) {
  const std::pair<const char*, double> parameters[] = {
      {"rate", rate}, {"angle_at_epoch", angle_at_epoch}, {"epoch", epoch}};
  for (const auto& [name, value] : parameters)
    if (!std::isfinite(value))
      throw py::value_error(std::string("the rotation's ") + name + " is " +
                            std::string(py::repr(py::float_(value))) +
                            ": it must be a finite number");
  Rotation rotation{rate, angle_at_epoch, epoch, {}, {}, !left.is_none()};
  if (left.is_none() != right.is_none())
    throw py::value_error("left and right go together: both (3, 3) matrices or both None");
  if (rotation.sandwiched) {
    const auto load = [](const py::object& matrix, double* into) {
      const auto m = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(matrix);
      if (!m || m.ndim() != 2 || m.shape(0) != 3 || m.shape(1) != 3)
        throw py::value_error("left and right must be (3, 3) matrices");
      for (int i = 0; i < 9; ++i) into[i] = m.data()[i];
    };
    load(left, rotation.L);
    load(right, rotation.M);
  }
  return rotation;
}

// The position of a one-position call, and `out` for acceleration (positional or keyword).
const PointGravity& point_arguments(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                    PyObject* kwnames, double* r, PyObject** out) {
  const Py_ssize_t keywords = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  const bool out_by_name =
      keywords == 1 && PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, 0), "out") == 0;
  if (nargs < 1 || nargs + keywords > (out ? 2 : 1) || (keywords && !out_by_name))
    throw py::type_error(out ? "takes (position, out=None)" : "takes one argument, (position)");
  if (out) *out = nargs + keywords == 2 ? args[1] : Py_None;
  read_numbers(args[0], 3, "the position", r);
  return py::handle(self).cast<const PointGravity&>();
}

PyObject* potential_call(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  return guarded([&] {
    double r[3];
    const PointGravity& g = point_arguments(self, args, nargs, kwnames, r, nullptr);
    return py::float_(g.potential(r)).release().ptr();
  });
}

PyObject* acceleration_call(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
  return guarded([&] {
    double r[3];
    PyObject* out;
    const PointGravity& g = point_arguments(self, args, nargs, kwnames, r, &out);
    if (out != Py_None) {
      g.acceleration(r, output_numbers_of(py::reinterpret_borrow<py::object>(out)));
      return py::reinterpret_borrow<py::object>(out).release().ptr();
    }
    py::array_t<double> a = new_vector(3);
    g.acceleration(r, a.mutable_data());
    return a.release().ptr();
  });
}

PyObject* acceleration_jacobian_call(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                     PyObject* kwnames) {
  return guarded([&] {
    double r[3];
    const PointGravity& g = point_arguments(self, args, nargs, kwnames, r, nullptr);
    py::array_t<double> a = new_vector(3), J = new_matrix(3);
    g.acceleration_jacobian(r, a.mutable_data(), J.mutable_data());
    PyObject* const pair = PyTuple_Pack(2, a.ptr(), J.ptr());
    if (!pair) throw py::error_already_set();
    return pair;
  });
}

PyMethodDef point_methods[] = {
    {"potential", as_method(&potential_call), METH_FASTCALL | METH_KEYWORDS,
     "potential(position): U at one (3,) position."},
    {"acceleration", as_method(&acceleration_call), METH_FASTCALL | METH_KEYWORDS,
     "acceleration(position, out=None): a at one (3,) position, into `out` when given."},
    {"acceleration_jacobian", as_method(&acceleration_jacobian_call), METH_FASTCALL | METH_KEYWORDS,
     "acceleration_jacobian(position): (a, J) at one (3,) position from one evaluation."},
};

}  // namespace

void register_point_evaluator(py::module_& m) {
  py::class_<PointGravity>(m, "PointGravity",
                           "One position per call, in the units of its scales: the batch "
                           "path's numbers, checked once when made.")
      .def(
          "__init__",
          [](py::detail::value_and_holder& holder, py::object model, bool total, double length,
             double potential_scale, double acceleration_scale, double jacobian_scale) {
            kestrine::bindings::install(
                holder,
                std::make_unique<PointGravity>(std::move(model), total, length, potential_scale,
                                               acceleration_scale, jacobian_scale));
          },
          py::detail::is_new_style_constructor(), py::arg("model"), py::arg("total"),
          py::arg("length"), py::arg("potential_scale"), py::arg("acceleration_scale"),
          py::arg("jacobian_scale"))
      .def(
          "fast_methods", [](const py::object& self) { return bound(point_methods, self); },
          "(potential, acceleration, acceleration_jacobian) bound to this object.");

  using Square = py::array_t<double, py::array::c_style | py::array::forcecast>;
  const auto numbers_of = [](const Square& x, py::ssize_t rows, py::ssize_t columns,
                             const char* what) {
    if (x.ndim() != 2 || x.shape(0) != rows || x.shape(1) != columns)
      throw py::value_error(std::string(what) + " must be a (" + std::to_string(rows) + ", " +
                            std::to_string(columns) + ") array");
    return x.data();
  };
  const auto position_of = [](py::handle r, double* into) {
    read_numbers(r, 3, "the position", into);
  };
  py::class_<CoefficientChanges>(m, "CoefficientChanges",
                                 "Changes of the coefficients of degrees 2 to 4 for one epoch "
                                 "at a time, in an inertial frame; one thread at a time.")
      .def(
          "__init__",
          [](py::detail::value_and_holder& holder, double radius, double acceleration_scale,
             double jacobian_scale) {
            kestrine::bindings::install(holder, std::make_unique<CoefficientChanges>(
                                                    radius, acceleration_scale, jacobian_scale));
          },
          py::detail::is_new_style_constructor(), py::arg("radius"), py::arg("acceleration_scale"),
          py::arg("jacobian_scale"))
      .def(
          "set",
          [numbers_of](CoefficientChanges& self, const Square& delta_C, const Square& delta_S) {
            const double* C = numbers_of(delta_C, 5, 5, "delta_C");
            const double* S = numbers_of(delta_S, 5, 5, "delta_S");
            for (int i = 0; i < 25; ++i)
              if (!std::isfinite(C[i]) || !std::isfinite(S[i]))
                throw py::value_error("the coefficient changes must be finite numbers");
            self.set(C, S);
          },
          py::arg("delta_C"), py::arg("delta_S"), "Takes the (5, 5) changes of an epoch.")
      .def(
          "acceleration",
          [numbers_of, position_of](const CoefficientChanges& self, const Square& A, py::handle r) {
            double x[3];
            position_of(r, x);
            py::array_t<double> a = new_vector(3);
            self.acceleration(numbers_of(A, 3, 3, "A"), x, a.mutable_data());
            return a;
          },
          py::arg("A"), py::arg("r"), "A a_b(A^T r), (3,), m/s^2.")
      .def(
          "acceleration_jacobian",
          [numbers_of, position_of](const CoefficientChanges& self, const Square& A, py::handle r) {
            double x[3];
            position_of(r, x);
            py::array_t<double> a = new_vector(3), G = new_matrix(3);
            self.acceleration_jacobian(numbers_of(A, 3, 3, "A"), x, a.mutable_data(),
                                       G.mutable_data());
            return py::make_tuple(a, G);
          },
          py::arg("A"), py::arg("r"), "(A a_b(A^T r), A J_b A^T): (3,) m/s^2, (3, 3) 1/s^2.");

  py::class_<OrbitRightHandSide>(m, "OrbitRightHandSide",
                                 "d(r, v)/dt in an inertial frame, its Jacobian and the "
                                 "variational equations, for one state per call.")
      .def(
          "__init__",
          [](py::detail::value_and_holder& holder, const PointGravity& gravity, double rate,
             double angle_at_epoch, double epoch, const py::object& left, const py::object& right) {
            kestrine::bindings::install(
                holder, std::make_unique<OrbitRightHandSide>(
                            gravity, rotation_of(rate, angle_at_epoch, epoch, left, right)));
          },
          py::detail::is_new_style_constructor(), py::arg("gravity"), py::arg("rate"),
          py::arg("angle_at_epoch"), py::arg("epoch"), py::arg("left") = py::none(),
          py::arg("right") = py::none())
      .def(
          "matrix",
          [](const OrbitRightHandSide& self, double t) {
            py::array_t<double> A = new_matrix(3);
            self.matrix(t, A.mutable_data());
            return A;
          },
          py::arg("t"), "A(t), (3, 3).")
      .def(
          "fast_methods",
          [](const py::object& self) {
            return bound(RightHandSideMethods<OrbitRightHandSide>::methods, self);
          },
          "(fun, jac, variational) bound to this object.");
}
