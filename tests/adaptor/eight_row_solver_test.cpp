// The program that links the adaptor with an eight-row target must run the solver's
// batches in groups of eight, or its solver tests show nothing of that path.
#include <gtest/gtest.h>

#include "eight_rows.h"
#include "kestrine/testing/simd_variable.h"

namespace kestrine {
namespace {

TEST(EightRowSolver, BatchesGoInGroupsOfEight) {
  EXPECT_NE(solver::eight_row_entries(), nullptr);
}

// A test's eight-row build stands for the avx512 target on any processor, under any name
// KESTRINE_SIMD gives; a value that names no target is refused by the reader, and the
// solver goes in groups of four.
TEST(EightRowSolver, EveryTargetNameKeepsTheGroupsOfEightAndAnUnknownOneFallsBackToFour) {
  struct Case {
    const char* simd;  // null for unset
    bool eight;
  };
  const Case cases[] = {{nullptr, true}, {"", true},       {"baseline", true},
                        {"avx2", true},  {"avx512", true}, {"avx3", false}};
  for (const Case& c : cases) {
    const testing::SimdVariable simd(c.simd);
    EXPECT_EQ(solver::choose_eight_row_entries() != nullptr, c.eight)
        << "KESTRINE_SIMD=" << (c.simd ? c.simd : "(unset)");
  }
}

}  // namespace
}  // namespace kestrine
