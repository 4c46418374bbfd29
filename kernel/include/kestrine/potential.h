// The harmonic potential of a Harmonics model, evaluated by the Cartesian recursion in
// truncated Taylor arithmetic, and the derivative read-outs built on it.
//
// Units: gravitational parameter 1, reference radius 1; positions in reference radii. The
// sum runs over degrees 2 .. degree and orders 0 .. min(n, order); the acceleration is
// +grad U. Every result is fixed to the last bit by the order of its floating-point
// operations (which of them are fused included); the single-input and four-lane forms give
// the same bits, and so do the point routines they share.
//
// Every evaluation throws std::invalid_argument "Non-finite or zero harmonic radius"
// unless x x + y y + z z is positive and finite (a positive subnormal passes, and then the
// results are not finite). Nothing else is checked, nothing is allocated, and the model is
// only read, so any number of threads may evaluate one model at once.
//
// The four-lane forms evaluate a group whose every lane passes the radius test with the
// four positions side by side (each floating-point operation once for the four lanes, with
// the rounding it has for one); a group with a refused lane runs lane by lane. Both give
// the same bits: lane l is always what the single-input form gives for lane l.
#pragma once

#include <cstddef>

#include "kestrine/harmonics.h"
#include "kestrine/taylor_jet.h"

namespace kestrine {

// U and its partial derivatives up to order K about `position` (three contiguous numbers),
// each divided by its factorial weight (the coefficients of the TaylorJet). The radius is
// tested before anything else.
TaylorJet<1> potential_jet1(const Harmonics& model, const double* position);
TaylorJet<2> potential_jet2(const Harmonics& model, const double* position);
TaylorJet<3> potential_jet3(const Harmonics& model, const double* position);

// Point routines. Matrices are 3 x 3, column-major, contiguous; row = acceleration
// component, column = position coordinate. All outputs are assigned (never accumulated),
// and only after the evaluation, so on refusal they keep their contents.
//   acceleration_jacobian: a = grad U, J(j, k) = d^2 U / dx_j dx_k.
//   adjoint_derivatives:   f = grad U, J as above, g = J^T lambda (each element one chain
//                          of fused multiply-adds over k), H(j, k) = sum over l of
//                          lambda_l d^3 U / dx_j dx_k dx_l (likewise over l).
// J and H are exactly symmetric.
void acceleration_jacobian(const Harmonics& model, const double* position,
                           double* acceleration, double* jacobian);
void adjoint_derivatives(const Harmonics& model, const double* position, double* f,
                         double* jacobian, double* adjoint_gradient, double* adjoint_hessian,
                         const double* multipliers);

// Single-input forms: x, fx, gx, lambda are three contiguous numbers; a matrix argument is
// column-major with its outer stride (distance between column starts) in numbers. Each
// evaluates first and writes only after it, touching nothing but the 3 or 3 x 3 places.
void value(const Harmonics& model, const double* x, double* fx);
void value_jacobian(const Harmonics& model, const double* x, double* fx, double* jx,
                    std::ptrdiff_t jx_stride);
void value_adjoint(const Harmonics& model, const double* x, double* fx, double* jx,
                   std::ptrdiff_t jx_stride, double* gx, double* hx, std::ptrdiff_t hx_stride,
                   const double* lambda);

// Whether the evaluations accept a position: r^2 = (x x + y y) + z z, rounded as the
// recursion forms it, positive and finite (a positive subnormal passes). Every entry point
// throws "Non-finite or zero harmonic radius" exactly where this is false.
bool accepts_position(const double* position);

// Four evaluations side by side, structure of arrays: coordinate (or component) k of lane
// l is v[k][l]. A LaneMatrix holds four 3 x 3 matrices, column-major: element (i, j) of
// lane l is v[i + 3 j][l]. A LaneJet holds four jets: coefficient i of lane l is v[i][l].
struct alignas(32) LaneVector {
  double v[3][4];
};
struct alignas(32) LaneMatrix {
  double v[9][4];
};
template <int K>
struct alignas(32) LaneJet {
  static constexpr int order = K;
  static constexpr int size = coefficient_count(K);
  double v[coefficient_count(K)][4];
};

// The first lane whose position accepts_position refuses, or 4 when every lane passes.
int first_refused_lane(const LaneVector& x);

// Four-lane forms: lane l of every output is what the single-input form gives for lane l
// of the inputs, bit for bit. Lanes are taken in order: when lane l is refused, the lanes
// before it are stored, the lanes from l on keep their previous contents, and the
// exception is raised.
void value_lanes(const Harmonics& model, const LaneVector& x, LaneVector& fx);
void value_jacobian_lanes(const Harmonics& model, const LaneVector& x, LaneVector& fx,
                          LaneMatrix& jx);
void value_adjoint_lanes(const Harmonics& model, const LaneVector& x, LaneVector& fx,
                         LaneMatrix& jx, LaneVector& gx, LaneMatrix& hx,
                         const LaneVector& lambda);

// The potential jets of four positions: lane l of U is potential_jetK at lane l of x, bit
// for bit, with the four-lane failure contract above (lanes before a refused one stored).
void potential_jet1_lanes(const Harmonics& model, const LaneVector& x, LaneJet<1>& U);
void potential_jet2_lanes(const Harmonics& model, const LaneVector& x, LaneJet<2>& U);
void potential_jet3_lanes(const Harmonics& model, const LaneVector& x, LaneJet<3>& U);

// Read-outs of the potential jets, the ones every form above uses. The potential itself is
// coefficient 0 of the jet; the outputs are those of value, value_jacobian and
// value_adjoint (f = grad U, J, g = J^T lambda, H, each formed as described there), so
// potential_jetK followed by a read-out gives the numbers of the evaluation of order K.
// Single jets write through the pointers (matrices column-major with their outer stride);
// four-lane jets write every lane.
void read_value(const TaylorJet<1>& U, double* fx);
void read_value_jacobian(const TaylorJet<2>& U, double* fx, double* jx,
                         std::ptrdiff_t jx_stride);
void read_adjoint(const TaylorJet<3>& U, double* fx, double* jx, std::ptrdiff_t jx_stride,
                  double* gx, double* hx, std::ptrdiff_t hx_stride, const double* lambda);
void read_value(const LaneJet<1>& U, LaneVector& fx);
void read_value_jacobian(const LaneJet<2>& U, LaneVector& fx, LaneMatrix& jx);
void read_adjoint(const LaneJet<3>& U, LaneVector& fx, LaneMatrix& jx, LaneVector& gx,
                  LaneMatrix& hx, const LaneVector& lambda);

}  // namespace kestrine
