// The adaptor's choice of target against KESTRINE_SIMD, in the program of the toolkit
// module's adaptor: the dispatch's choice (the highest target this processor runs, or the one
// KESTRINE_SIMD names), refused with the dispatch's message where the processor or the build
// lacks the target, the solver's groups of eight exactly where the avx512 target is chosen,
// the forms of one position and of four lanes always a four-row target's.
// Each case runs in a child process, as the choice is made once per process.
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "dispatch.h"
#include "kernel_entries.h"
#include "kestrine/processor.h"
#include "kestrine/testing/simd_variable.h"

namespace kestrine {
namespace {

#if defined(KESTRINE_ADAPTOR_DISPATCHES) && defined(__x86_64__)

struct ChoiceCase {
  const char* simd;     // null for unset
  const char* outcome;  // the target chosen, or the start of the refusal
};

// The highest target this processor runs.
const char* highest_here() {
  return runs_here(SimdTarget::avx512) ? "avx512"
         : runs_here(SimdTarget::avx2) ? "avx2"
                                       : "baseline";
}

const char* refused_unless_here(SimdTarget target, const char* name) {
  return runs_here(target) ? name : "needs";
}

// In the child: the chosen target, whether the solver goes in groups of eight and whether the
// one-position forms are the four-row target's, or the refusal, on stderr; exits 0 on a
// choice, 1 on a refusal.
[[noreturn]] void report_choice(const char* simd) {
  const testing::SimdVariable variable(simd);
  try {
    const char* target = adaptor::kernel_target();
    const dispatch::ToolkitEntries& entries = adaptor::kernel_entries();
    const dispatch::ToolkitEntries& four_rows = dispatch::four_row_entries().toolkit;
    const bool eight = entries.eight_rows.acceleration != nullptr;
    const bool positions_of_four =
        four_rows.four_rows.acceleration != nullptr &&
        entries.positions.acceleration == four_rows.positions.acceleration;
    std::fprintf(stderr, "%s %s %s\n", target, eight ? "eight" : "four",
                 positions_of_four ? "positions-of-four" : "positions-of-eight");
    std::exit(0);
  } catch (const std::runtime_error& refusal) {
    std::fprintf(stderr, "%s\n", refusal.what());
    std::exit(1);
  }
}

TEST(AdaptorChoice, EachValueOfKestrineSimdChoosesTheDispatchsTargetOrIsRefused) {
  const ChoiceCase cases[] = {
      {nullptr, highest_here()},
      {"", highest_here()},
      {"baseline", "baseline"},
      {"avx2", refused_unless_here(SimdTarget::avx2, "avx2")},
      {"avx512", refused_unless_here(SimdTarget::avx512, "avx512")},
      {"avx3", "is not a target of this build"},
  };
  for (const ChoiceCase& c : cases) {
    const std::string outcome = c.outcome;
    const bool chosen = outcome == "baseline" || outcome == "avx2" || outcome == "avx512";
    const std::string expected = chosen ? "^" + outcome + (outcome == "avx512" ? " eight" : " four")
                                        : "^KESTRINE_SIMD=" + std::string(c.simd) + " " + outcome;
    EXPECT_EXIT(report_choice(c.simd), ::testing::ExitedWithCode(chosen ? 0 : 1), expected)
        << "KESTRINE_SIMD=" << (c.simd ? c.simd : "(unset)");
  }
}

#else

TEST(AdaptorChoice, ABuildWithoutTheDispatchRunsItsOneKernelInGroupsOfFour) {
  EXPECT_STREQ(adaptor::kernel_target(), "kernel");
  EXPECT_NE(adaptor::kernel_entries().four_rows.acceleration, nullptr);
  EXPECT_EQ(adaptor::kernel_entries().eight_rows.acceleration, nullptr);
}

#endif

}  // namespace
}  // namespace kestrine
