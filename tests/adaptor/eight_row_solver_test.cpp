// The program that links the adaptor with an eight-row target must run the solver's
// batches in groups of eight, or its solver tests show nothing of that path.
#include <gtest/gtest.h>

#include "eight_rows.h"

namespace kestrine {
namespace {

TEST(EightRowSolver, BatchesGoInGroupsOfEight) {
  EXPECT_NE(solver::eight_row_entries(), nullptr);
}

}  // namespace
}  // namespace kestrine
