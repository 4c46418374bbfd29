// The program that links the adaptor with an eight-row target must run the solver's
// batches in groups of eight, or its solver tests show nothing of that path.
#include <gtest/gtest.h>

#include "eight_row_choices.h"

namespace kestrine {
namespace {

TEST(EightRowSolver, BatchesGoInGroupsOfEight) {
  EXPECT_NE(solver::eight_row_entries(), nullptr);
}

// A test's eight-row build stands for the avx512 target on any processor, under any name
// KESTRINE_SIMD gives; a value that names no target is refused by the reader, and the
// solver goes in groups of four.
TEST(EightRowSolver, EveryTargetNameKeepsTheGroupsOfEightAndAnUnknownOneFallsBackToFour) {
  testing::expect_eight_row_choices({{nullptr, true},
                                     {"", true},
                                     {"baseline", true},
                                     {"avx2", true},
                                     {"avx512", true},
                                     {"avx3", false}});
}

}  // namespace
}  // namespace kestrine
