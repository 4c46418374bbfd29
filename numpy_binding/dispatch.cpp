#include "dispatch.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "kestrine/processor.h"

namespace kestrine::dispatch {

extern const Entries baseline_entries;
#if defined(__x86_64__)
extern const Entries avx2_entries;
extern const Entries avx512_entries;
#endif

namespace {

struct Candidate {
  Target target;
  const char* needs;  // the instructions it needs, for the message that refuses it
  bool runs_here;
};

// This build's targets, lowest first.
#if defined(__x86_64__)
constexpr int kTargets = 3;
#else
constexpr int kTargets = 1;
#endif

using Candidates = Candidate[kTargets];

const Candidates& candidates() {
#if defined(__x86_64__)
  static const ProcessorFeatures f = processor_features();
  static const Candidates all = {
      {{"baseline", &baseline_entries}, "x86-64", true},
      {{"avx2", &avx2_entries}, "AVX2 and FMA", f.avx2_fma},
      {{"avx512", &avx512_entries}, "AVX-512F and AVX-512DQ", f.avx512f_dq}};
#else
  static const Candidates all = {{{"baseline", &baseline_entries}, "", true}};
#endif
  return all;
}

}  // namespace

const Target& choose_target(const char* requested) {
  const Candidates& all = candidates();
  const Candidate* highest = &all[0];
  for (const Candidate& c : all)
    if (c.runs_here) highest = &c;
  if (!requested || !*requested) return highest->target;

  std::string names;
  for (const Candidate& c : all) {
    if (std::strcmp(requested, c.target.name) == 0) {
      if (c.runs_here) return c.target;
      throw std::runtime_error(std::string("KESTRINE_SIMD=") + requested + " needs " + c.needs +
                               ", which this processor lacks; it runs up to KESTRINE_SIMD=" +
                               highest->target.name);
    }
    names += std::string(names.empty() ? "" : ", ") + c.target.name;
  }
  throw std::runtime_error(std::string("KESTRINE_SIMD=") + requested +
                           " is not a target of this build (" + names +
                           "; unset it for the highest this processor runs)");
}

const Target& selected() {
  static const Target& target = choose_target(std::getenv("KESTRINE_SIMD"));
  return target;
}

}  // namespace kestrine::dispatch
