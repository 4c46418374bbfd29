// Registers kestrine_harmonics._kernel.solid_tide_step_one, solid_tide_step_two, SolidTide and
// delaunay_arguments (tides_binding.cpp).
#pragma once

#include <cstddef>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "solid_tides.h"

// The solid Earth tide with its Love numbers and its tides taken once (the package's defaults):
// the arrays are this object's own copies, read by every call.
class SolidTide {
 public:
  using Doubles = pybind11::array_t<double, pybind11::array::c_style | pybind11::array::forcecast>;

  SolidTide(const Doubles& love_real, const Doubles& love_imaginary, const Doubles& love_plus,
            const Doubles& orders, const Doubles& multipliers, const Doubles& cosine,
            const Doubles& sine);

  // (delta_C, delta_S), (5, 5): step 1, step 2 at theta_g + pi = sidereal_angle unless it is
  // None, and the permanent part taken from dC20.
  pybind11::tuple changes(const Doubles& bodies, const Doubles& gm_ratios, double radius,
                          const pybind11::object& sidereal_angle, const Doubles& delaunay,
                          double permanent) const;

  // The same into delta_C and delta_S (5 x 5, row-major) for `count` Earth-fixed bodies (rows of
  // 3, m), step 2 at *sidereal_angle with the 5 Delaunay arguments unless sidereal_angle is null.
  void changes_into(const double* bodies, const double* gm_ratios, std::size_t count, double radius,
                    const double* sidereal_angle, const double* delaunay, double permanent,
                    double* delta_C, double* delta_S) const;

 private:
  kestrine::tides::LoveNumbers love_;
  std::vector<double> orders_, multipliers_, cosine_, sine_;
};

void register_tides(pybind11::module_& m);
