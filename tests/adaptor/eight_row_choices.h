// The solver's choice of groups of eight under each of a table of KESTRINE_SIMD values.
#pragma once

#include <initializer_list>

#include <gtest/gtest.h>

#include "eight_rows.h"
#include "kestrine/testing/simd_variable.h"

namespace kestrine::testing {

struct EightRowCase {
  const char* simd;  // null for unset
  bool eight;        // whether the batches go in groups of eight
};

inline void expect_eight_row_choices(std::initializer_list<EightRowCase> cases) {
  for (const EightRowCase& c : cases) {
    const SimdVariable simd(c.simd);
    EXPECT_EQ(solver::choose_eight_row_entries() != nullptr, c.eight)
        << "KESTRINE_SIMD=" << (c.simd ? c.simd : "(unset)");
  }
}

}  // namespace kestrine::testing
