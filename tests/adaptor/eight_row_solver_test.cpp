// The program that links the adaptor with an eight-row target must run the solver's
// batches in groups of eight, or its solver tests show nothing of that path; it takes that
// target whatever KESTRINE_SIMD says.
#include <initializer_list>

#include <gtest/gtest.h>

#include "kernel_entries.h"
#include "kestrine/testing/simd_variable.h"

namespace kestrine {
namespace {

TEST(EightRowSolver, BatchesGoInGroupsOfEight) {
  EXPECT_NE(adaptor::kernel_entries().eight_rows.acceleration, nullptr);
  EXPECT_EQ(adaptor::kernel_entries().four_rows.acceleration, nullptr);
}

TEST(EightRowSolver, EveryValueOfKestrineSimdKeepsTheGroupsOfEight) {
  for (const char* simd :
       {static_cast<const char*>(nullptr), "", "baseline", "avx2", "avx512", "avx3"}) {
    const testing::SimdVariable variable(simd);
    EXPECT_NE(adaptor::kernel_entries().eight_rows.acceleration, nullptr)
        << "KESTRINE_SIMD=" << (simd ? simd : "(unset)");
  }
}

}  // namespace
}  // namespace kestrine
