// The acceleration of a satellite by point masses (the Sun, the Moon, the planets) in a frame
// centred on the Earth, which those masses accelerate too: for body b at r_b with GM_b,
//
//   a(r) = sum_b GM_b [ (r_b - r) / |r_b - r|^3 - r_b / |r_b|^3 ],
//
// the direct term less the indirect one (the Earth's own acceleration toward b), and its
// Jacobian
//
//   da/dr = sum_b GM_b / |d|^3 [ 3 d d^T / |d|^2 - I ],   d = r_b - r.
//
// Plain C++ that knows neither Python nor the kernel. At r = 0 the two terms of each body
// are formed by the same operations on the same numbers, so that the acceleration there is
// exactly zero.
#pragma once

#include <cstddef>

namespace kestrine::third_bodies {

// The accelerations (m/s^2) at `count` positions (rows of 3, metres) by `body_count` bodies
// at `bodies` (rows of 3, metres) with gravitational parameters `gm` (m^3/s^2), into
// `accelerations` (rows of 3) and, unless null, their Jacobians into `jacobians` (rows of
// 9, row-major 3 x 3 matrices, 1/s^2).
void accelerations(const double* bodies, const double* gm, std::size_t body_count,
                   const double* positions, std::size_t count, double* accelerations,
                   double* jacobians);

}  // namespace kestrine::third_bodies
