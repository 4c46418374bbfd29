// Registers kestrine_harmonics._kernel.ForceModelRightHandSide (force_model_binding.cpp).
#pragma once

#include <pybind11/pybind11.h>

void register_force_model(pybind11::module_& m);
