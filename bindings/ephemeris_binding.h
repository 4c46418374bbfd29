// Registers kestrine_harmonics._kernel.Ephemeris and third_body_accelerations
// (ephemeris_binding.cpp).
#pragma once

#include <pybind11/pybind11.h>

void register_ephemeris(pybind11::module_& m);
