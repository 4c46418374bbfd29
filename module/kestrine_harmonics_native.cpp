// The extension module kestrine_harmonics_native: `acceleration_function`, which turns
// spherical-harmonic coefficients into one of the ASSET toolkit's vector functions, and
// `asset_version`, the toolkit release the module was built for.
//
// The module hands the toolkit native objects built with the toolkit's class layout, so it
// loads only next to that very toolkit. PYBIND11_MODULE already refuses an interpreter
// other than the 3.10 whose headers it was compiled with, and turns every failure of the
// body into ImportError: a Python error becomes the cause (and context) of "initialization
// failed", a C++ exception an ImportError with its own message. The body adds the toolkit checks,
// in an order that matters: the toolkit's package is imported only once its installed version was
// accepted, and the function is published only once the toolkit's class was found.
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

#include <pybind11/eigen.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "kestrine/adaptor/kernel_target.h"
#include "kestrine/adaptor/models.h"
#include "kestrine/adaptor/toolkit.h"
#include "kestrine/harmonics.h"

namespace py = pybind11;

namespace {

constexpr const char* kToolkitVersion = "0.5.1";

constexpr const char* kModuleDoc =
    "Spherical-harmonic gravity as a vector function of the ASSET toolkit (asset_asrl 0.5.1).\n"
    "\n"
    "acceleration_function(C, S, degree, order) takes fully normalised coefficient matrices\n"
    "(degree n, order m at [n, m]) and returns a toolkit vector function: a body-fixed\n"
    "position in reference radii in, the perturbing acceleration of degrees 2 to degree and\n"
    "orders 0 to min(n, order) out, in units where GM = 1 and R = 1. asset_version is the\n"
    "toolkit release the module was built for. For fields from files and SI units, and for\n"
    "numpy arrays of positions without the toolkit, see the package kestrine_harmonics.";

// The installed toolkit's release, from the distribution's metadata. A missing toolkit is
// reported as a PackageNotFoundError that says what to install (its message reads "No
// package metadata was found for asset_asrl 0.5.1: install ..."), the metadata lookup's
// own error chained beneath: callers that test the cause's type see the lookup's type.
std::string installed_toolkit_release(const py::module_& metadata) {
  const py::object not_found = metadata.attr("PackageNotFoundError");
  try {
    return metadata.attr("version")("asset_asrl").cast<std::string>();
  } catch (py::error_already_set& error) {
    if (!error.matches(not_found)) throw;
    py::raise_from(error, not_found.ptr(),
                   "asset_asrl 0.5.1: install the ASSET toolkit (asset_asrl==0.5.1) first");
    throw py::error_already_set();
  }
}

// Reads the installed distribution's metadata; the toolkit itself is not imported, so a
// refused toolkit never runs its own initialisation inside this import.
void require_toolkit_release() {
  const py::module_ metadata = py::module_::import("importlib.metadata");
  const auto installed = installed_toolkit_release(metadata);
  if (installed != kToolkitVersion) {
    throw std::runtime_error("kestrine-harmonics-native requires the asset_asrl 0.5.1 pip wheel");
  }
}

// Importing the package loads the toolkit's extension, which registers its classes.
void load_toolkit_classes() { py::module_::import("asset_asrl"); }

// Looks among this module's own registrations, then in the registry shared by every module
// of the same binding ABI; a toolkit built for another ABI registered its class elsewhere.
void require_shared_function_class() {
  if (py::detail::get_type_info(typeid(kestrine::GenericFunction)) == nullptr) {
    throw std::runtime_error(
        "ASSET ABI mismatch: build with the pinned ASSET headers and matching Clang/pybind11 "
        "settings");
  }
}

// A toolkit function on its way to Python, as a new instance of the toolkit's class.
struct NewToolkitFunction {
  kestrine::GenericFunction function;
};

// A coefficient array converted to a dense binary64 matrix (a copy).
struct CoefficientMatrix {
  Eigen::MatrixXd matrix;
};

// The matrices arrive as copies of the caller's arrays and are taken over by the model
// value; the function object keeps its own deep copy of it.
NewToolkitFunction acceleration_function(CoefficientMatrix C, CoefficientMatrix S,
                                         std::int32_t degree, std::int32_t order) {
  const kestrine::Harmonics harmonics(std::move(C.matrix), std::move(S.matrix), degree, order);
  return {kestrine::GenericFunction(harmonics)};
}

}  // namespace

namespace pybind11::detail {

// pybind11's conversion of an array into a binary64 matrix, shown under the same name,
// except that complex numbers are refused: numpy would drop their imaginary parts with no
// more than a warning. Everything numpy turns into binary64 without such a loss (integers,
// other real types, numbers written as text) converts as before.
template <>
struct type_caster<CoefficientMatrix> {
  PYBIND11_TYPE_CASTER(CoefficientMatrix, make_caster<Eigen::MatrixXd>::name);

  bool load(handle source, bool convert) {
    refuse_complex(source, convert);
    make_caster<Eigen::MatrixXd> matrix;
    if (!matrix.load(source, convert)) return false;
    value.matrix = std::move(cast_op<Eigen::MatrixXd&>(matrix));
    return true;
  }

 private:
  // An array is looked at as it is; anything else as numpy would read it, when conversions
  // are allowed at all. What numpy cannot read is left to the matrix conversion to refuse.
  static void refuse_complex(handle source, bool convert) {
    array elements;
    if (isinstance<array>(source)) {
      elements = reinterpret_borrow<array>(source);
    } else if (convert) {
      elements = array::ensure(source);
    }
    if (elements && elements.dtype().kind() == 'c') {
      throw type_error("acceleration_function(): complex coefficients are refused (dtype " +
                       std::string(str(elements.dtype())) +
                       "): their imaginary parts would be lost");
    }
  }
};

// Places a heap copy of the function (sharing its model) in a new instance of the toolkit's
// registered class, which owns it from then on. pybind11's own conversion of a returned
// value marks the instance as owner of the copy before the instance is registered and the
// class's holder takes the copy; when registering runs out of memory, the instance is
// destroyed by freeing the copy's storage without its destructor, and the model with its
// coefficient blocks is lost. Here the copy stays in a unique_ptr until the instance is
// registered, referring to it without owning it; only then does the instance become its
// owner and the class's own set-up build the holder over it.
template <>
struct type_caster<NewToolkitFunction> {
  static constexpr auto name = make_caster<kestrine::GenericFunction>::name;

  static handle cast(NewToolkitFunction&& result, return_value_policy, handle parent) {
    auto copy = std::make_unique<kestrine::GenericFunction>(result.function);
    const handle created = type_caster_base<kestrine::GenericFunction>::cast(
        copy.get(), return_value_policy::reference, parent);
    if (!created) return created;  // the Python error is set
    auto* const created_instance = reinterpret_cast<instance*>(created.ptr());
    created_instance->owned = true;
    get_type_info(typeid(kestrine::GenericFunction))->init_instance(created_instance, nullptr);
    copy.release();
    return created;
  }
};

}  // namespace pybind11::detail

PYBIND11_MODULE(kestrine_harmonics_native, m) {
  m.doc() = kModuleDoc;
  // The kernel's target, chosen as the package's kernel chooses it: a KESTRINE_SIMD that it
  // refuses makes the import fail with the same message.
  kestrine::adaptor::kernel_target();
  require_toolkit_release();
  load_toolkit_classes();
  require_shared_function_class();
  m.def("acceleration_function", &acceleration_function);
  m.attr("asset_version") = kToolkitVersion;
}
