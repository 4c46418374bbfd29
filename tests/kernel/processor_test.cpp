// The one reader of KESTRINE_SIMD: unset or empty asks for nothing, each target's name (in
// either case) for that target, anything else is refused with one message; and the choice among
// tables.
#include "kestrine/processor.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "kestrine/testing/simd_variable.h"

namespace kestrine {
namespace {

using testing::SimdVariable;

#if defined(__x86_64__)
constexpr const char* kBuilt = "baseline, avx2, avx512";
#else
constexpr const char* kBuilt = "baseline";
#endif

TEST(RequestedTarget, EachNameOfTheListInEitherCaseIsItsTargetAndUnsetOrEmptyIsNone) {
  struct Case {
    const char* value;
    std::optional<SimdTarget> expected;
    const char* name;  // of the target chosen
  };
  const Case cases[] = {
    {nullptr, std::nullopt, nullptr},
    {"", std::nullopt, nullptr},
    {"baseline", SimdTarget::baseline, "baseline"},
    {"BASELINE", SimdTarget::baseline, "baseline"},
#if defined(__x86_64__)
    {"avx2", SimdTarget::avx2, "avx2"},
    {"AVX2", SimdTarget::avx2, "avx2"},
    {"avx512", SimdTarget::avx512, "avx512"},
    {"Avx512", SimdTarget::avx512, "avx512"},
#endif
  };
  for (const Case& c : cases) {
    const SimdVariable simd(c.value);
    EXPECT_EQ(requested_target(), c.expected) << (c.value ? c.value : "unset");
    if (c.expected) EXPECT_STREQ(name_of(*c.expected), c.name);
  }
}

TEST(RequestedTarget, AnyOtherValueIsRefusedNamingTheTargets) {
  for (const char* value : {"avx3", "AVX3", " avx2", "avx2 ", "AVX2 ", "sse4"}) {
    const SimdVariable simd(value);
    try {
      requested_target();
      ADD_FAILURE() << value << " taken";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), std::string("KESTRINE_SIMD=") + value +
                                           " is not a target of this build (" + kBuilt +
                                           "; unset it for the highest this processor runs)");
    }
  }
}

// The choice over a consumer's tables: the highest this processor runs, not above the
// ceiling; a table for a target the processor lacks is never chosen.
TEST(Choose, TheHighestTableTheProcessorRunsUpToTheCeiling) {
  const int tables_of[3] = {0, 1, 2};
#if defined(__x86_64__)
  const TargetTable<int> all[] = {{SimdTarget::baseline, &tables_of[0]},
                                  {SimdTarget::avx2, &tables_of[1]},
                                  {SimdTarget::avx512, &tables_of[2]}};
  const int highest = runs_here(SimdTarget::avx512) ? 2 : runs_here(SimdTarget::avx2) ? 1 : 0;
  EXPECT_EQ(choose(all, std::nullopt)->table, &tables_of[highest]);
  EXPECT_EQ(choose(all, SimdTarget::avx512)->table, &tables_of[highest]);
  EXPECT_EQ(choose(all, SimdTarget::avx2)->table, &tables_of[std::min(highest, 1)]);
  EXPECT_EQ(choose(all, SimdTarget::baseline)->table, &tables_of[0]);
  const TargetTable<int> eight_only[] = {{SimdTarget::avx512, &tables_of[2]}};
  EXPECT_EQ(choose(eight_only, SimdTarget::avx2), nullptr);
  EXPECT_EQ(choose(eight_only, std::nullopt), highest == 2 ? &eight_only[0] : nullptr);
#else
  const TargetTable<int> all[] = {{SimdTarget::baseline, &tables_of[0]}};
  EXPECT_EQ(choose(all, std::nullopt)->table, &tables_of[0]);
  EXPECT_EQ(choose(all, SimdTarget::baseline)->table, &tables_of[0]);
#endif
  EXPECT_TRUE(runs_here(SimdTarget::baseline));
}

}  // namespace
}  // namespace kestrine
