// kestrine_harmonics._kernel.solid_tide_step_one, solid_tide_step_two, SolidTide,
// delaunay_arguments and greenwich_mean_sidereal_time: the solid Earth tide's changes of the
// coefficients and their arguments (solid_tides.h, tidal_arguments.h) over numpy arrays. The
// package forms the arrays and checks them; this checks only the shapes it needs to stay
// memory-safe.
#include "tides_binding.h"

#include <cstddef>
#include <memory>
#include <vector>

#include <pybind11/numpy.h>

#include "instances.h"
#include "solid_tides.h"
#include "tidal_arguments.h"

namespace py = pybind11;
using Doubles = SolidTide::Doubles;
using kestrine::tides::kTerms;

namespace {

void require(bool holds, const char* message) {
  if (!holds) throw py::value_error(message);
}

void check_bodies(const Doubles& bodies, const Doubles& gm_ratios) {
  require(bodies.ndim() == 2 && bodies.shape(1) == 3 && gm_ratios.ndim() == 1 &&
              gm_ratios.shape(0) == bodies.shape(0),
          "bodies must be (k, 3) positions and gm_ratios their k ratios");
}

kestrine::tides::LoveNumbers love_numbers(const Doubles& love_real, const Doubles& love_imaginary,
                                          const Doubles& love_plus) {
  require(love_real.size() == kTerms && love_imaginary.size() == kTerms && love_plus.size() == 3,
          "the Love numbers are 7 real parts, 7 imaginary parts and 3 k+");
  kestrine::tides::LoveNumbers love{};
  for (std::size_t t = 0; t < kTerms; ++t) {
    love.real[t] = love_real.data()[t];
    love.imaginary[t] = love_imaginary.data()[t];
  }
  for (std::size_t m = 0; m < 3; ++m) love.plus[m] = love_plus.data()[m];
  return love;
}

void check_tides(const Doubles& orders, const Doubles& multipliers, const Doubles& cosine,
                 const Doubles& sine) {
  const py::ssize_t k = orders.ndim() == 1 ? orders.shape(0) : -1;
  require(k >= 0 && multipliers.ndim() == 2 && multipliers.shape(0) == k &&
              multipliers.shape(1) == 5 && cosine.ndim() == 2 && cosine.shape(0) == 5 &&
              cosine.shape(1) == k && sine.ndim() == 2 && sine.shape(0) == 5 && sine.shape(1) == k,
          "tides are k orders, (k, 5) multipliers, (5, k) cosine and sine amplitudes, and 5 "
          "Delaunay arguments");
}

py::tuple step_one(const Doubles& bodies, const Doubles& gm_ratios, double radius,
                   const Doubles& love_real, const Doubles& love_imaginary,
                   const Doubles& love_plus) {
  check_bodies(bodies, gm_ratios);
  const kestrine::tides::LoveNumbers love = love_numbers(love_real, love_imaginary, love_plus);
  py::array_t<double> C({py::ssize_t{5}, py::ssize_t{5}}), S({py::ssize_t{5}, py::ssize_t{5}});
  kestrine::tides::step_one(bodies.data(), gm_ratios.data(),
                            static_cast<std::size_t>(bodies.shape(0)), radius, love,
                            C.mutable_data(), S.mutable_data());
  return py::make_tuple(C, S);
}

py::array_t<double> step_two(const Doubles& orders, const Doubles& multipliers,
                             const Doubles& cosine, const Doubles& sine, double sidereal_angle,
                             const Doubles& delaunay) {
  check_tides(orders, multipliers, cosine, sine);
  require(delaunay.size() == 5,
          "tides are k orders, (k, 5) multipliers, (5, k) cosine and sine amplitudes, and 5 "
          "Delaunay arguments");
  kestrine::tides::TideSum tides{static_cast<std::size_t>(orders.shape(0)), orders.data(),
                                 multipliers.data(), cosine.data(), sine.data()};
  py::array_t<double> sums(5);
  kestrine::tides::step_two(tides, sidereal_angle, delaunay.data(), sums.mutable_data());
  return sums;
}

}  // namespace

SolidTide::SolidTide(const Doubles& love_real, const Doubles& love_imaginary,
                     const Doubles& love_plus, const Doubles& orders, const Doubles& multipliers,
                     const Doubles& cosine, const Doubles& sine)
    : love_(love_numbers(love_real, love_imaginary, love_plus)),
      orders_(orders.data(), orders.data() + orders.size()),
      multipliers_(multipliers.data(), multipliers.data() + multipliers.size()),
      cosine_(cosine.data(), cosine.data() + cosine.size()),
      sine_(sine.data(), sine.data() + sine.size()) {
  check_tides(orders, multipliers, cosine, sine);
}

void SolidTide::changes_into(const double* bodies, const double* gm_ratios, std::size_t count,
                             double radius, const double* sidereal_angle, const double* delaunay,
                             double permanent, double* delta_C, double* delta_S) const {
  const kestrine::tides::TideSum tides{orders_.size(), orders_.data(), multipliers_.data(),
                                       cosine_.data(), sine_.data()};
  kestrine::tides::solid_earth_tide(
      bodies, gm_ratios, count, radius, love_, sidereal_angle ? &tides : nullptr,
      sidereal_angle ? *sidereal_angle : 0.0, delaunay, permanent, delta_C, delta_S);
}

py::tuple SolidTide::changes(const Doubles& bodies, const Doubles& gm_ratios, double radius,
                             const py::object& sidereal_angle, const Doubles& delaunay,
                             double permanent) const {
  check_bodies(bodies, gm_ratios);
  const bool step_two = !sidereal_angle.is_none();
  require(!step_two || delaunay.size() == 5,
          "tides are k orders, (k, 5) multipliers, (5, k) cosine and sine amplitudes, and 5 "
          "Delaunay arguments");
  const double angle = step_two ? sidereal_angle.cast<double>() : 0.0;
  py::array_t<double> C({py::ssize_t{5}, py::ssize_t{5}}), S({py::ssize_t{5}, py::ssize_t{5}});
  changes_into(bodies.data(), gm_ratios.data(), static_cast<std::size_t>(bodies.shape(0)), radius,
               step_two ? &angle : nullptr, delaunay.data(), permanent, C.mutable_data(),
               S.mutable_data());
  return py::make_tuple(C, S);
}

namespace {

py::array_t<double> delaunay_arguments(double centuries) {
  py::array_t<double> arguments(5);
  kestrine::tides::delaunay_arguments(centuries, arguments.mutable_data());
  return arguments;
}

}  // namespace

void register_tides(py::module_& m) {
  m.def("solid_tide_step_one", &step_one, py::arg("bodies"), py::arg("gm_ratios"),
        py::arg("radius"), py::arg("love_real"), py::arg("love_imaginary"), py::arg("love_plus"),
        "The step-1 changes (5, 5) of C and S by bodies at Earth-fixed positions (m).");
  py::class_<SolidTide>(m, "SolidTide",
                        "The solid Earth tide's two steps and its permanent part with Love "
                        "numbers and tides taken once.")
      .def(
          "__init__",
          [](py::detail::value_and_holder& holder, const Doubles& love_real,
             const Doubles& love_imaginary, const Doubles& love_plus, const Doubles& orders,
             const Doubles& multipliers, const Doubles& cosine, const Doubles& sine) {
            kestrine::bindings::install(
                holder, std::make_unique<SolidTide>(love_real, love_imaginary, love_plus, orders,
                                                    multipliers, cosine, sine));
          },
          py::detail::is_new_style_constructor(), py::arg("love_real"), py::arg("love_imaginary"),
          py::arg("love_plus"), py::arg("orders"), py::arg("multipliers"), py::arg("cosine"),
          py::arg("sine"))
      .def("changes", &SolidTide::changes, py::arg("bodies"), py::arg("gm_ratios"),
           py::arg("radius"), py::arg("sidereal_angle"), py::arg("delaunay"), py::arg("permanent"),
           "(delta_C, delta_S), (5, 5): step 1, step 2 at theta_g + pi = sidereal_angle "
           "unless it is None, and the permanent part taken from dC20.");
  m.def("delaunay_arguments", &delaunay_arguments, py::arg("centuries"),
        "l, l', F, D, Omega (5, radians in [0, 2 pi)) at Julian centuries of TT since J2000.");
  m.def("greenwich_mean_sidereal_time", &kestrine::tides::greenwich_mean_sidereal_time,
        py::arg("ut1_1"), py::arg("ut1_2"), py::arg("tt_1"), py::arg("tt_2"),
        "The Greenwich mean sidereal time of IAU 2006, radians in [0, 2 pi), at UT1 and TT as "
        "two-part Julian dates (ERFA's gmst06).");
  m.def("solid_tide_step_two", &step_two, py::arg("orders"), py::arg("multipliers"),
        py::arg("cosine"), py::arg("sine"), py::arg("sidereal_angle"), py::arg("delaunay"),
        "The step-2 sums (dC20, dC21, dS21, dC22, dS22) of tides at theta_g + pi.");
}
