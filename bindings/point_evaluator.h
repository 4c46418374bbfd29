// _kernel.PointGravity and _kernel.OrbitRightHandSide: one position (or one state) per call.
#pragma once

#include <pybind11/pybind11.h>

void register_point_evaluator(pybind11::module_& m);
