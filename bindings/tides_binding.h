// Registers kestrine_harmonics._kernel.solid_tide_step_one and solid_tide_step_two
// (tides_binding.cpp).
#pragma once

#include <pybind11/pybind11.h>

void register_tides(pybind11::module_& m);
