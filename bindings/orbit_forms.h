// The one-position evaluators of _kernel: reading and making small numpy arrays at the cost
// of a few loads, PointGravity (the batch path's numbers for one position), the rotations the
// right-hand sides evaluate themselves, the field's right-hand side and its forms for solve_ivp,
// the tides' coefficient changes, and the calls that CPython's vectorcall reaches directly.
//
// A prepared evaluator holds its model and its units, checked once by the Python package,
// so that a call only reads its three numbers, evaluates and writes. Every number is the
// batch path's: the position is divided by the length unit as HarmonicGravity divides it,
// the one row goes through kestrine::batch::evaluate (the kernel's single-input forms, the
// central term added as for any row) and the result is multiplied by the same scale.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "dispatch.h"
#include "instances.h"
#include "kestrine/evaluation.h"
#include "kestrine/harmonics.h"
#include "threaded_batches.h"

namespace kestrine::bindings {

namespace py = pybind11;

using Vector = py::array_t<double, py::array::c_style | py::array::forcecast>;

// x as float64 numbers, as numpy converts it; complex numbers are refused rather than cut
// to their real parts, as the package refuses them.
inline Vector real_numbers(py::handle x, const char* what) {
  const py::array any = py::module_::import("numpy").attr("asarray")(x);
  if (any.dtype().kind() == 'c')
    throw py::type_error(std::string(what) + " must be real numbers, not complex");
  return Vector(any);
}

// The numbers of x when it is a numpy array of `size` native float64 numbers, contiguous
// (writable too with `writable`), else null: read from numpy's array struct, a few loads
// where the buffer protocol or a conversion would cost a good part of a microsecond.
inline double* float64_numbers(py::handle x, py::ssize_t size, bool writable = false) {
  using api = py::detail::npy_api;
  if (!api::get().PyArray_Check_(x.ptr())) return nullptr;
  const auto* array = py::detail::array_proxy(x.ptr());
  const auto* dtype = py::detail::array_descriptor_proxy(array->descr);
  const int flags = api::NPY_ARRAY_C_CONTIGUOUS_ | (writable ? api::NPY_ARRAY_WRITEABLE_ : 0);
  const bool fits = dtype->type_num == api::NPY_DOUBLE_ && dtype->byteorder == '=' &&
                    array->nd == 1 && array->dimensions[0] == size &&
                    (array->flags & flags) == flags;
  return fits ? reinterpret_cast<double*>(array->data) : nullptr;
}

// The `size` numbers of x, copied into `into`: a float64 array as solve_ivp passes it is
// read directly; anything else goes through numpy (lists, other dtypes, strides).
inline void read_numbers(py::handle x, py::ssize_t size, const char* what, double* into) {
  if (const double* numbers = float64_numbers(x, size)) {
    std::memcpy(into, numbers, size * sizeof(double));
    return;
  }
  const Vector array = real_numbers(x, what);
  if (array.ndim() != 1 || array.shape(0) != size)
    throw py::value_error(std::string(what) + " must be a (" + std::to_string(size) + ",) array");
  std::memcpy(into, array.data(), size * sizeof(double));
}

// A new C-contiguous float64 array of `ndim` dimensions of `dims`, by numpy's own
// constructor: the array_t constructor's shape and stride vectors and dtype look-up cost
// several times as much, for arrays of 3 to 42 numbers.
inline py::array_t<double> new_array(int ndim, const Py_intptr_t* dims) {
  auto& api = py::detail::npy_api::get();
  PyObject* descr = api.PyArray_DescrFromType_(py::detail::npy_api::NPY_DOUBLE_);
  PyObject* array = api.PyArray_NewFromDescr_(  // takes over the reference to descr
      api.PyArray_Type_, descr, ndim, dims, nullptr, nullptr, 0, nullptr);
  if (!array) throw py::error_already_set();
  return py::reinterpret_steal<py::array_t<double>>(array);
}

inline py::array_t<double> new_vector(Py_intptr_t size) { return new_array(1, &size); }

inline py::array_t<double> new_matrix(Py_intptr_t size) {
  const Py_intptr_t dims[2] = {size, size};
  return new_array(2, dims);
}

// A caller's array to write into: float64, (3,), contiguous and writable, else an error
// (never a silent copy that the caller would not see).
inline double* output_numbers_of(const py::object& out) {
  if (double* numbers = float64_numbers(out, 3, true)) return numbers;
  if (!py::isinstance<py::array_t<double>>(out))
    throw py::type_error("out must be a float64 numpy array");
  throw py::value_error("out must be a writable contiguous (3,) array");
}

// The evaluations of HarmonicGravity for one position, in its units: x is divided by
// `length`, and the potential, acceleration and Jacobian multiplied by their scales
// (1 in field units; GM / R^p in SI, formed by the caller as HarmonicGravity forms them).
class PointGravity {
 public:
  PointGravity(py::object model, bool total, double length, double potential_scale,
               double acceleration_scale, double jacobian_scale)
      : owner_(std::move(model)),
        model_(kestrine::bindings::model_of(owner_)),
        total_(total),
        length_(length),
        potential_scale_(potential_scale),
        acceleration_scale_(acceleration_scale),
        jacobian_scale_(jacobian_scale) {}

  // Of a model that its caller keeps alive.
  PointGravity(const Harmonics& model, bool total, double length, double potential_scale,
               double acceleration_scale, double jacobian_scale)
      : model_(model),
        total_(total),
        length_(length),
        potential_scale_(potential_scale),
        acceleration_scale_(acceleration_scale),
        jacobian_scale_(jacobian_scale) {}

  double potential(const double* x) const {
    const Scaled r(*this, x);
    double U;
    kestrine::batch::Outputs out;
    out.potential = &U;
    evaluate(Kind::potential, r, out);
    return potential_scale_ * U;
  }

  void acceleration(const double* x, double* a) const {
    const Scaled r(*this, x);
    kestrine::batch::Outputs out;
    out.acceleration = a;
    evaluate(Kind::acceleration, r, out);
    for (int j = 0; j < 3; ++j) a[j] = acceleration_scale_ * a[j];
  }

  // a and J (row-major, J[3 j + k] = d a_j / d x_k) from one order-2 evaluation.
  void acceleration_jacobian(const double* x, double* a, double* J) const {
    const Scaled r(*this, x);
    kestrine::batch::Outputs out;
    out.acceleration = a;
    out.jacobian = J;
    evaluate(Kind::acceleration_jacobian, r, out);
    for (int j = 0; j < 3; ++j) a[j] = acceleration_scale_ * a[j];
    for (int i = 0; i < 9; ++i) J[i] = jacobian_scale_ * J[i];
  }

 private:
  struct Scaled {
    double v[3];
    Scaled(const PointGravity& g, const double* x) {
      for (int k = 0; k < 3; ++k) v[k] = x[k] / g.length_;
    }
  };

  void evaluate(Kind kind, const Scaled& r, const kestrine::batch::Outputs& out) const {
    if (kestrine::dispatch::selected().entries->evaluate(model_, kind, r.v, nullptr, 1, {}, out,
                                                         total_) >= 0)
      throw std::invalid_argument(kestrine::kRadiusRefusal);
  }

  py::object owner_;  // keeps the model alive (None where the caller does)
  const Harmonics& model_;
  bool total_;
  double length_, potential_scale_, acceleration_scale_, jacobian_scale_;
};

// A(t) = L R_z(theta(t)) M, body-fixed to inertial, theta(t) = angle_at_epoch + rate (t -
// epoch) as frames.UniformRotation forms it; L and M (row-major) are fixed, the identity
// for a UniformRotation.
struct Rotation {
  double rate, angle_at_epoch, epoch;
  double L[9], M[9];
  bool sandwiched;

  void matrix(double t, double* A) const {
    const double theta = angle_at_epoch + rate * (t - epoch);
    const double c = std::cos(theta), s = std::sin(theta);
    const double Rz[9] = {c, -s, 0.0, s, c, 0.0, 0.0, 0.0, 1.0};
    if (!sandwiched) {
      for (int i = 0; i < 9; ++i) A[i] = Rz[i];
      return;
    }
    double LR[9];
    product(L, Rz, LR);
    product(LR, M, A);
  }

  static void product(const double* P, const double* Q, double* PQ) {
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        PQ[3 * i + j] = (P[3 * i] * Q[j] + P[3 * i + 1] * Q[3 + j]) + P[3 * i + 2] * Q[6 + j];
  }
};

// (A^T v)_i = sum_j A_ji v_j and (A v)_i = sum_j A_ij v_j, each sum left to right.
inline void to_body(const double* A, const double* v, double* b) {
  for (int i = 0; i < 3; ++i) b[i] = (A[i] * v[0] + A[3 + i] * v[1]) + A[6 + i] * v[2];
}

inline void from_body(const double* A, const double* b, double* v) {
  for (int i = 0; i < 3; ++i) v[i] = (A[3 * i] * b[0] + A[3 * i + 1] * b[1]) + A[3 * i + 2] * b[2];
}

// G = A J_b A^T, formed as (A J_b) A^T with every sum left to right.
inline void turned(const double* A, const double* Jb, double* G) {
  double AJ[9];
  Rotation::product(A, Jb, AJ);
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k)
      G[3 * i + k] =
          (AJ[3 * i] * A[3 * k] + AJ[3 * i + 1] * A[3 * k + 1]) + AJ[3 * i + 2] * A[3 * k + 2];
}

// d(r, v)/dt = (v, a(t, r)) for the state y = (r, v) in the inertial frame, with a(t, r) =
// A(t) a_b(A(t)^T r) of the field and its Jacobian G = A J_b A^T.
class OrbitRightHandSide {
 public:
  OrbitRightHandSide(const PointGravity& gravity, const Rotation& rotation)
      : gravity_(gravity), rotation_(rotation) {}

  // a at the position r, t seconds after the rotation's epoch, A(t) into A.
  void acceleration(double t, const double* r, double* A, double* a) const {
    double rb[3], ab[3];
    rotation_.matrix(t, A);
    to_body(A, r, rb);
    gravity_.acceleration(rb, ab);
    from_body(A, ab, a);
  }

  // a and G from one order-2 evaluation, A(t) into A.
  void acceleration_jacobian(double t, const double* r, double* A, double* a, double* G) const {
    double rb[3], ab[3], Jb[9];
    rotation_.matrix(t, A);
    to_body(A, r, rb);
    gravity_.acceleration_jacobian(rb, ab, Jb);
    from_body(A, ab, a);
    turned(A, Jb, G);
  }

  void matrix(double t, double* A) const { rotation_.matrix(t, A); }

 private:
  PointGravity gravity_;
  Rotation rotation_;
};

// The forms solve_ivp takes of the equations of motion dr/dt = v, dv/dt = a(t, r) of a
// `Dynamics` with acceleration(t, r, A, a) and acceleration_jacobian(t, r, A, a, G): the
// derivative (6,), its Jacobian [[0, I], [G, 0]] (6, 6), and the variational equations
// dPhi/dt = F Phi of the 6 x 6 state transition matrix Phi (row-major after the state: 42
// numbers).
template <class Dynamics>
struct StateForms {
  static py::array_t<double> state(const Dynamics& dynamics, double t, py::handle y) {
    return with_velocity<6>(y, "the state y", [&](const double* s, double* f) {
      double A[9];
      dynamics.acceleration(t, s, A, f + 3);
    });
  }

  static py::array_t<double> jacobian(const Dynamics& dynamics, double t, py::handle y) {
    double s[6];
    read_numbers(y, 6, "the state y", s);
    py::array_t<double> result = new_matrix(6);
    double* F = result.mutable_data();
    double A[9], G[9], a[3];
    dynamics.acceleration_jacobian(t, s, A, a, G);
    for (int i = 0; i < 36; ++i) F[i] = 0.0;
    for (int i = 0; i < 3; ++i) {
      F[6 * i + 3 + i] = 1.0;
      for (int k = 0; k < 3; ++k) F[6 * (3 + i) + k] = G[3 * i + k];
    }
    return result;
  }

  // (r, v, Phi) -> (v, a, F Phi): with F = [[0, I], [G, 0]], the first three rows of F Phi
  // are Phi's last three and the last three are G times Phi's first three.
  static py::array_t<double> variational(const Dynamics& dynamics, double t, py::handle y) {
    const char* what = "the state with its transition matrix y";
    return with_velocity<42>(y, what, [&](const double* s, double* f) {
      double A[9], G[9];
      dynamics.acceleration_jacobian(t, s, A, f + 3, G);
      const double* Phi = s + 6;
      double* dPhi = f + 6;
      for (int j = 0; j < 18; ++j) dPhi[j] = Phi[18 + j];
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 6; ++j)
          dPhi[18 + 6 * i + j] =
              (G[3 * i] * Phi[j] + G[3 * i + 1] * Phi[6 + j]) + G[3 * i + 2] * Phi[12 + j];
    });
  }

 private:
  // The derivative of the `size` numbers y (whose fourth to sixth are the velocity): its
  // first three are the velocity, the others `rest(s, f)` writes from the state s.
  template <int size, typename Rest>
  static py::array_t<double> with_velocity(py::handle y, const char* what, Rest rest) {
    double s[size];
    read_numbers(y, size, what, s);
    py::array_t<double> result = new_vector(size);
    double* f = result.mutable_data();
    f[0] = s[3], f[1] = s[4], f[2] = s[5];
    rest(s, f);
    return result;
  }
};

// Changes of a field's coefficients of degrees 2 to 4 that hold for one epoch (the tides'),
// evaluated in an inertial frame: a = A a_b(A^T r) and G = A J_b A^T, the harmonic terms
// of the changes alone with the field's GM and R, as the one-position evaluator of a field
// of those coefficients gives them. The degree-4 model is this object's own, made once;
// `set` overwrites its coefficients at each epoch, so one object serves one thread at a time
// (each tide term of a force model holds its own) and no call allocates.
class CoefficientChanges {
 public:
  static constexpr int kDegree = 4;

  CoefficientChanges(double radius, double acceleration_scale, double jacobian_scale)
      : model_(Eigen::MatrixXd(Eigen::MatrixXd::Zero(kDegree + 1, kDegree + 1)),
               Eigen::MatrixXd(Eigen::MatrixXd::Zero(kDegree + 1, kDegree + 1)), kDegree, kDegree),
        gravity_(model_, false, radius, 1.0, acceleration_scale, jacobian_scale) {}
  CoefficientChanges(const CoefficientChanges&) = delete;  // gravity_ refers to model_
  CoefficientChanges& operator=(const CoefficientChanges&) = delete;

  // delta_C and delta_S: (5, 5) row-major, degree n and order m at 5 n + m; finite.
  void set(const double* delta_C, const double* delta_S) {
    for (int n = 0; n <= kDegree; ++n)
      for (int m = 0; m <= kDegree; ++m) {
        model_.C(n, m) = delta_C[5 * n + m];
        model_.S(n, m) = delta_S[5 * n + m];
      }
  }

  void acceleration(const double* A, const double* r, double* a) const {
    double rb[3], ab[3];
    to_body(A, r, rb);
    gravity_.acceleration(rb, ab);
    from_body(A, ab, a);
  }

  void acceleration_jacobian(const double* A, const double* r, double* a, double* G) const {
    double rb[3], ab[3], Jb[9];
    to_body(A, r, rb);
    gravity_.acceleration_jacobian(rb, ab, Jb);
    from_body(A, ab, a);
    turned(A, Jb, G);
  }

 private:
  Harmonics model_;
  PointGravity gravity_;
};

// The one-position calls and the right-hand sides (as solve_ivp calls them, fun(t, y)) as
// builtin functions bound to their object: CPython's vectorcall reaches them directly,
// without pybind11's dispatcher (whose argument vectors are two allocations per call).
// Errors become the exceptions pybind11 would raise.
template <class Call>
PyObject* guarded(Call&& call) {
  try {
    return call();
  } catch (py::error_already_set& error) {
    error.restore();
  } catch (const py::builtin_exception& error) {
    error.set_error();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::invalid_argument& error) {
    PyErr_SetString(PyExc_ValueError, error.what());
  } catch (const std::exception& error) {
    PyErr_SetString(PyExc_RuntimeError, error.what());
  }
  return nullptr;
}

// fun(t, y), jac(t, y) or variational(t, y) of a `Dynamics` held by the Python object `self`,
// as a builtin function's body.
template <class Dynamics, py::array_t<double> (*form)(const Dynamics&, double, py::handle)>
PyObject* right_hand_side_call(PyObject* self, PyObject* const* args, Py_ssize_t nargs) {
  return guarded([&] {
    if (nargs != 2) throw py::type_error("takes two arguments, (t, y)");
    const double t = PyFloat_AsDouble(args[0]);
    if (t == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    if (!std::isfinite(t))
      throw py::value_error("the time t is " + std::string(py::repr(args[0])) +
                            ": it must be a finite number");
    return form(py::handle(self).cast<const Dynamics&>(), t, args[1]).release().ptr();
  });
}

template <class Function>
PyCFunction as_method(Function function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// fun, jac and variational of a `Dynamics`, for `bound`.
template <class Dynamics>
struct RightHandSideMethods {
  using Forms = StateForms<Dynamics>;
  static inline PyMethodDef methods[] = {
      {"fun", as_method(&right_hand_side_call<Dynamics, &Forms::state>), METH_FASTCALL,
       "fun(t, y): dy/dt, (6,)."},
      {"jac", as_method(&right_hand_side_call<Dynamics, &Forms::jacobian>), METH_FASTCALL,
       "jac(t, y): the (6, 6) Jacobian [[0, I], [G, 0]]."},
      {"variational", as_method(&right_hand_side_call<Dynamics, &Forms::variational>),
       METH_FASTCALL, "variational(t, y): the (42,) derivative of the state and of Phi."},
  };
};

// The functions of `methods`, each bound to `self`.
template <std::size_t N>
py::tuple bound(PyMethodDef (&methods)[N], const py::object& self) {
  auto functions = py::reinterpret_steal<py::tuple>(PyTuple_New(N));
  if (!functions) throw py::error_already_set();
  for (std::size_t i = 0; i < N; ++i) {
    PyObject* function = PyCFunction_New(&methods[i], self.ptr());
    if (!function) throw py::error_already_set();
    PyTuple_SET_ITEM(functions.ptr(), i, function);
  }
  return functions;
}

}  // namespace kestrine::bindings
