// Registers kestrine_harmonics._kernel.CoefficientRows (coefficient_rows_binding.cpp).
#pragma once

#include <pybind11/pybind11.h>

// Call once while the extension module is being set up.
void register_coefficient_rows(pybind11::module_& m);
