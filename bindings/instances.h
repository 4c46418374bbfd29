// The objects of the bindings as pybind11 instances: the model of a _kernel.Harmonics
// instance as every consumer takes it (the methods of the model, the grid, the one-position
// evaluator, _jax_ffi), and the construction of a value into a new instance that survives
// a failed allocation. Header-only, for _kernel and _jax_ffi alike.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include <pybind11/pybind11.h>

#include "kestrine/harmonics.h"

namespace kestrine::bindings {

// The model of a Harmonics instance; refused when no constructor ever completed on it
// (made by __new__ alone, as a pickle may, or left by a failed __setstate__).
inline const Harmonics& model_of(const pybind11::handle& self) {
  if (!pybind11::isinstance<Harmonics>(self))
    throw pybind11::type_error("expected a Harmonics instance, not " +
                               std::string(Py_TYPE(self.ptr())->tp_name));
  const auto holder =
      reinterpret_cast<pybind11::detail::instance*>(self.ptr())->get_value_and_holder();
  if (!holder.holder_constructed())
    throw pybind11::type_error(
        "this Harmonics was never initialised (made without its constructor, "
        "or its unpickling failed): make one with Harmonics(C, S, degree, "
        "order)");
  return *holder.value_ptr<Harmonics>();
}

// Hands `value` to the new instance of `holder`. The value stays in its unique_ptr until
// the instance is registered with pybind11 (which allocates, and in pybind11's own
// constructor machinery runs after the call, where a failure ends the process): a failure
// here leaves an instance that owns nothing, and the value is freed. For an __init__
// defined with py::detail::is_new_style_constructor().
template <class T>
void install(pybind11::detail::value_and_holder& holder, std::unique_ptr<T> value) {
  holder.value_ptr() = value.get();
  try {
    holder.type->init_instance(holder.inst, nullptr);
  } catch (...) {
    holder.value_ptr() = nullptr;
    throw;
  }
  value.release();
}

}  // namespace kestrine::bindings
