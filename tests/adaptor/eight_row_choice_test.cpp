// The solver's choice of groups of eight against KESTRINE_SIMD, in the program of the
// toolkit module's adaptor: groups of eight (the avx512 target's) where the build has them,
// the processor runs them and KESTRINE_SIMD is unset, empty or avx512; groups of four for
// baseline and avx2, and for a name that is no target (the reader refuses it; the solver
// falls back).
#include <gtest/gtest.h>

#include "eight_row_choices.h"
#include "kestrine/processor.h"

namespace kestrine {
namespace {

TEST(EightRowChoice, GroupsOfEightWhereKestrineSimdAllowsTheAvx512Target) {
#if defined(KESTRINE_ADAPTOR_HAS_EIGHT_ROWS) && defined(__x86_64__)
  const bool eight_here = runs_here(SimdTarget::avx512);
#else
  const bool eight_here = false;
#endif
  testing::expect_eight_row_choices({{nullptr, eight_here},
                                     {"", eight_here},
                                     {"avx512", eight_here},
                                     {"avx2", false},
                                     {"baseline", false},
                                     {"avx3", false},
                                     {"AVX512", false}});
}

}  // namespace
}  // namespace kestrine
