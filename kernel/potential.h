// The harmonic potential of a Harmonics model, evaluated by the Cartesian recursion in
// truncated Taylor arithmetic, and the derivative read-outs built on it.
#pragma once

#include <cstddef>

#include "kernel/harmonics.h"
#include "kernel/taylor_jet.h"

namespace kestrine {

// U and its partial derivatives up to order K about `position` (three contiguous numbers),
// each divided by its factorial weight. Throws std::invalid_argument "Non-finite or zero
// harmonic radius" unless x x + y y + z z is positive and finite, before anything else.
TaylorJet<1> potential_jet1(const Harmonics& model, const double* position);
TaylorJet<2> potential_jet2(const Harmonics& model, const double* position);
TaylorJet<3> potential_jet3(const Harmonics& model, const double* position);

// Point routines. Matrices are 3 x 3, column-major, contiguous; row = acceleration
// component, column = position coordinate. All outputs are assigned.
void acceleration_jacobian(const Harmonics& model, const double* position,
                           double* acceleration, double* jacobian);
void adjoint_derivatives(const Harmonics& model, const double* position, double* f,
                         double* jacobian, double* adjointGradient, double* adjointHessian,
                         const double* multipliers);

// Single-input forms: x, fx, gx, lambda are three contiguous numbers; a matrix argument is
// column-major with its outer stride (distance between column starts) in numbers. Each
// evaluates first and writes only after it, touching nothing but the 3 or 3 x 3 places.
void value(const Harmonics& model, const double* x, double* fx);
void value_jacobian(const Harmonics& model, const double* x, double* fx, double* jx,
                    std::ptrdiff_t jxStride);
void value_adjoint(const Harmonics& model, const double* x, double* fx, double* jx,
                   std::ptrdiff_t jxStride, double* gx, double* hx, std::ptrdiff_t hxStride,
                   const double* lambda);

// Four-lane forms: every number becomes a packet of four lanes, so component k of lane l of
// a 3-vector is number 4 k + l, and element (i, j) of lane l of a matrix with outer stride s
// (in packets) is number 4 (j s + i) + l. Lanes run one after another through the point
// routines, so each lane equals the single-input result bit for bit. When lane l is
// refused, lanes before it are stored and lanes from l on keep their previous contents.
void value_lanes(const Harmonics& model, const double* x, double* fx);
void value_jacobian_lanes(const Harmonics& model, const double* x, double* fx, double* jx,
                          std::ptrdiff_t jxStride);
void value_adjoint_lanes(const Harmonics& model, const double* x, double* fx, double* jx,
                         std::ptrdiff_t jxStride, double* gx, double* hx,
                         std::ptrdiff_t hxStride, const double* lambda);

}  // namespace kestrine
