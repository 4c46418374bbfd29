// Running the benchmarks of one program and keeping, for each, its least time per
// iteration over the repetitions: on a shared machine that is the run least disturbed by
// the rest of its work, and the ratios printed from these times compare like with like.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace kestrine::bench {

using LeastTimes = std::map<std::string, double>;  // benchmark name -> real time, ns

class LeastTimeReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
      const std::string key = run.run_name.function_name;
      const double t = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
      const auto it = times_.find(key);
      if (it == times_.end() || t < it->second) times_[key] = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  const LeastTimes& times() const { return times_; }

 private:
  LeastTimes times_;
};

// Runs the registered benchmarks, each repeated in random interleaving (flags given on the
// command line come later and take precedence), then hands the least times to `summary`.
template <class Summary>
int run_benchmarks(int argc, char** argv, int repetitions, Summary summary) {
  std::vector<char*> args(argv, argv + argc);
  std::string repeat = "--benchmark_repetitions=" + std::to_string(repetitions);
  char interleaving[] = "--benchmark_enable_random_interleaving=true";
  char min_time[] = "--benchmark_min_time=0.05";
  args.insert(args.begin() + 1, {repeat.data(), interleaving, min_time});
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  LeastTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  summary(reporter.times());
  benchmark::Shutdown();
  return 0;
}

}  // namespace kestrine::bench
