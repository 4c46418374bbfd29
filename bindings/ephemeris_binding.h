// Registers kestrine_harmonics._kernel.Ephemeris and third_body_accelerations
// (ephemeris_binding.cpp).
#pragma once

#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "ephemeris_series.h"

// _kernel.Ephemeris: the model and the arrays its tables point into.
struct CompiledEphemeris {
  kestrine::ephemeris::Ephemeris model;
  std::vector<pybind11::array> arrays;
};

void register_ephemeris(pybind11::module_& m);
