// kestrine_harmonics._jax_ffi: the kernel's batches as XLA FFI handlers, so that JAX calls
// the compiled kernel from inside a compiled program (kestrine_harmonics.jax_support).
//
// Each handler takes positions in field units as an array of any shape (..., 3) and writes
// one output row per position, exactly as kestrine_harmonics._kernel's method of the same
// evaluation does (the same batch::evaluate, of the dispatch target KESTRINE_SIMD and the
// processor choose as for _kernel: the same bits). The model is passed as the key under
// which jax_support registered a _kernel.Harmonics object (attribute "model"); the Python
// side keeps the model, and its key, for as long as a program that calls these handlers
// exists. A key that names no model (a program exported or serialized and run after its
// model, or in another process) is refused. "total" adds the central term (the total
// field) and "threads" is the batch's thread count.
#include <cstdint>
#include <exception>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include <pybind11/pybind11.h>

#include "dispatch.h"
#include "instances.h"
#include "kestrine/evaluation.h"
#include "kestrine/harmonics.h"
#include "parallel.h"
#include "threaded_batches.h"
#include "xla/ffi/api/ffi.h"

namespace py = pybind11;
namespace ffi = xla::ffi;
using kestrine::Harmonics;
using kestrine::Kind;
using kestrine::batch::Outputs;

namespace {

using Positions = ffi::Buffer<ffi::F64>;
using Result = ffi::ResultBuffer<ffi::F64>;

// The models the handlers may evaluate, by key. Keys start at a random number, so that a
// program made in another process is unlikely to name one of this process's models, and
// stay below 2^62, as MLIR's integer attributes take them.
class Models {
 public:
  std::uint64_t add(const Harmonics& model) {
    const std::unique_lock lock(mutex_);
    models_.emplace(++last_key_, &model);
    return last_key_;
  }

  void remove(std::uint64_t key) {
    const std::unique_lock lock(mutex_);
    models_.erase(key);
  }

  const Harmonics* find(std::uint64_t key) const {
    const std::shared_lock lock(mutex_);
    const auto found = models_.find(key);
    return found == models_.end() ? nullptr : found->second;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::uint64_t, const Harmonics*> models_;
  std::uint64_t last_key_ = std::uint64_t{std::random_device{}()} << 30;
};

// Never destroyed: a handler may run while the interpreter exits.
Models& models() {
  static Models* const models = new Models;
  return *models;
}

ffi::Error evaluate(std::uint64_t key, Kind kind, const Positions& positions, std::int32_t threads,
                    bool total, const Outputs& out) {
  const auto count = static_cast<std::ptrdiff_t>(positions.element_count() / 3);
  kestrine::batch::Schedule schedule;
  try {
    const Harmonics* model = models().find(key);
    if (!model)
      return ffi::Error::InvalidArgument(
          "this program calls a kestrine_harmonics model that no longer exists in this process"
          " (a program exported or serialized outlives its model): trace it again from a"
          " JaxGravity");
    // As for _kernel's methods (jax_support refuses negative counts).
    schedule.threads = kestrine::parallel::threads_for(threads, count);
    const std::ptrdiff_t refused = kestrine::dispatch::selected().entries->evaluate(
        *model, kind, positions.typed_data(), nullptr, count, schedule, out, total);
    if (refused >= 0)
      return ffi::Error::InvalidArgument(std::string(kestrine::kRadiusRefusal) + " at row " +
                                         std::to_string(refused));
  } catch (const std::exception& error) {
    return ffi::Error::Internal(error.what());
  }
  return ffi::Error::Success();
}

ffi::Error potential(Positions positions, Result U, std::uint64_t model_key, bool total,
                     std::int32_t threads) {
  Outputs out;
  out.potential = U->typed_data();
  return evaluate(model_key, Kind::potential, positions, threads, total, out);
}

ffi::Error acceleration(Positions positions, Result a, std::uint64_t model_key, bool total,
                        std::int32_t threads) {
  Outputs out;
  out.acceleration = a->typed_data();
  return evaluate(model_key, Kind::acceleration, positions, threads, total, out);
}

// (U, a, J) from one order-2 evaluation, as _kernel's jacobian.
ffi::Error jacobian(Positions positions, Result U, Result a, Result J, std::uint64_t model_key,
                    bool total, std::int32_t threads) {
  Outputs out;
  out.potential = U->typed_data();
  out.acceleration = a->typed_data();
  out.jacobian = J->typed_data();
  return evaluate(model_key, Kind::acceleration_jacobian, positions, threads, total, out);
}

// T (..., 3, 3, 3) from one order-3 evaluation per position, as _kernel's third_derivatives.
ffi::Error third_derivatives(Positions positions, Result T, std::uint64_t model_key, bool total,
                             std::int32_t threads) {
  Outputs out;
  out.third_derivatives = T->typed_data();
  return evaluate(model_key, Kind::third_derivatives, positions, threads, total, out);
}

// `binding` returning `count` (at least one) more f64 buffers. Bindings do not move: each
// step returns the one its Ret() makes.
template <int count, typename Binding>
auto returning(Binding&& binding) {
  auto with_one_more = [](auto&& b) {
    return std::forward<decltype(b)>(b).template Ret<ffi::Buffer<ffi::F64>>();
  };
  if constexpr (count == 1)
    return with_one_more(std::forward<Binding>(binding));
  else
    return returning<count - 1>(with_one_more(std::forward<Binding>(binding)));
}

// `binding` with the attributes every handler takes from jax_support: the model's key,
// the kind of field and the kernel's thread count.
template <typename Binding>
auto with_settings(Binding&& binding) {
  return std::forward<Binding>(binding)
      .template Attr<std::uint64_t>("model")
      .template Attr<bool>("total")
      .template Attr<std::int32_t>("threads");
}

}  // namespace

XLA_FFI_DEFINE_HANDLER_SYMBOL(kestrine_potential, potential,
                              with_settings(returning<1>(ffi::Ffi::Bind().Arg<Positions>())));
XLA_FFI_DEFINE_HANDLER_SYMBOL(kestrine_acceleration, acceleration,
                              with_settings(returning<1>(ffi::Ffi::Bind().Arg<Positions>())));
XLA_FFI_DEFINE_HANDLER_SYMBOL(kestrine_jacobian, jacobian,
                              with_settings(returning<3>(ffi::Ffi::Bind().Arg<Positions>())));
XLA_FFI_DEFINE_HANDLER_SYMBOL(kestrine_third_derivatives, third_derivatives,
                              with_settings(returning<1>(ffi::Ffi::Bind().Arg<Positions>())));

PYBIND11_MODULE(_jax_ffi, m) {
  m.doc() = "The kernel's batches as XLA FFI handlers for kestrine_harmonics.jax_support.";
  m.attr("simd_target") = kestrine::dispatch::selected().name;
  m.def(
      "handlers",
      [] {
        py::dict handlers;
        handlers["kestrine_potential"] = py::capsule(reinterpret_cast<void*>(kestrine_potential));
        handlers["kestrine_acceleration"] =
            py::capsule(reinterpret_cast<void*>(kestrine_acceleration));
        handlers["kestrine_jacobian"] = py::capsule(reinterpret_cast<void*>(kestrine_jacobian));
        handlers["kestrine_third_derivatives"] =
            py::capsule(reinterpret_cast<void*>(kestrine_third_derivatives));
        return handlers;
      },
      "The FFI target names and their handlers, as capsules for jax.ffi.register_ffi_target.");
  m.def(
      "register",
      [](const py::handle& model) { return models().add(kestrine::bindings::model_of(model)); },
      py::arg("model"),
      "The key of a _kernel.Harmonics model for the handlers' \"model\" attribute, valid until "
      "released; the caller keeps the model alive until then.");
  m.def(
      "release", [](std::uint64_t key) { models().remove(key); }, py::arg("key"),
      "Forget the model of `key`: the handlers refuse it from now on.");
}
