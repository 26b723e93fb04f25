#include "RatioReporter.h"

#include <cstdio>

namespace zarvopr::bench {

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const auto& run : runs) {
    if (run.run_type != Run::RT_Iteration && run.aggregate_name != "median") continue;
    const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
    std::string name = run.run_name.function_name;
    seconds_[name] = {run.GetAdjustedRealTime() / unit, run.GetAdjustedCPUTime() / unit};
  }
}

void RatioReporter::Finalize() {
  ConsoleReporter::Finalize();
  std::printf("\n%-44s %12s %12s %8s %8s\n", "ratio", "measured", "floor", "ratio", "target");
  for (const auto& ratio : ratios_) {
    auto measured = seconds_.find(ratio.measured);
    auto floor = seconds_.find(ratio.floor);
    if (measured == seconds_.end() || floor == seconds_.end() || floor->second.real <= 0) continue;
    const double value = ratio.measuredCPU ? measured->second.cpu : measured->second.real;
    const double quotient = value / floor->second.real;
    std::printf("%-44s %10.3fms %10.3fms %8.4f %8.2f %s\n", ratio.what.c_str(), value * 1e3,
                floor->second.real * 1e3, quotient, ratio.target,
                quotient <= ratio.target ? "ok" : "MISSED");
  }
  std::fflush(stdout);
}

}  // namespace zarvopr::bench
