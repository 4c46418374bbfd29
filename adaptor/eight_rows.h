// The solver batch operations' groups of eight elements, evaluated by the 512-bit form of
// the kernel where the processor has AVX-512F.
//
// Their code is built once more with that target's flags, in its own inline namespace
// (kestrine/target.h), and includes no toolkit header: it shares with the rest of the
// module only the model and the C++ library's templates, whose copies the link keeps from
// the rest (adaptor/CMakeLists.txt). The solver operations reach it through the table of
// the target chosen when the first batch runs, or go in groups of four without one. Each
// entry takes eight accepted positions side by side (coordinate k of element e at
// x[k][e], aligned to 64 bytes) and writes what the kernel's single-input forms give for
// each: fx[e] and gx[e] the element's three-number slices, jx[e] and hx[e] its 3 x 3
// matrices column-major, lambda[k][e] its multipliers.
#pragma once

#include "kestrine/harmonics.h"
#include "kestrine/target.h"

namespace kestrine::solver {

// Each target's table is KESTRINE_TARGET_TABLE(target, solver_entries).
struct EightRowEntries {
  void (*acceleration)(const Harmonics& model, const double (*x)[8], double* const* fx);
  void (*acceleration_jacobian)(const Harmonics& model, const double (*x)[8], double* const* fx,
                                double (*jx)[9]);
  void (*adjoint_derivatives)(const Harmonics& model, const double (*x)[8], double* const* fx,
                              double (*jx)[9], double* const* gx, double (*hx)[9],
                              const double (*lambda)[8]);
  bool needs_avx512;  // built with AVX-512F (else with the registers of the rest)
};

// The entries of this build's eight-row target where the choice of kestrine/processor.h
// takes them: the processor runs them and KESTRINE_SIMD does not ask for less (baseline or
// avx2); else null, for groups of four, and so too when KESTRINE_SIMD names no target.
// Chosen from the environment at each call.
const EightRowEntries* choose_eight_row_entries();

// choose_eight_row_entries() of the first call, kept for every later one.
const EightRowEntries* eight_row_entries();

}  // namespace kestrine::solver
