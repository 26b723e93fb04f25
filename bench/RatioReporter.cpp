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

std::optional<double> RatioReporter::sum(const std::string& names, bool cpu) const {
  double total = 0;
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find('+', start);
    if (end == std::string::npos) end = names.size();
    auto found = seconds_.find(names.substr(start, end - start));
    if (found == seconds_.end()) return std::nullopt;
    total += cpu ? found->second.cpu : found->second.real;
    start = end + 1;
  }
  return total;
}

void RatioReporter::Finalize() {
  ConsoleReporter::Finalize();
  std::printf("\n%-44s %12s %12s %8s %8s\n", "ratio", "measured", "floor", "ratio", "target");
  for (const auto& ratio : ratios_) {
    auto value = sum(ratio.measured, ratio.measuredCPU);
    auto floor = seconds_.find(ratio.floor);
    if (!value || floor == seconds_.end() || floor->second.real <= 0) continue;
    const double quotient = *value / floor->second.real;
    std::printf("%-44s %10.3fms %10.3fms %8.4f", ratio.what.c_str(), *value * 1e3,
                floor->second.real * 1e3, quotient);
    if (ratio.target) {
      std::printf(" %8.2f %s\n", *ratio.target, quotient <= *ratio.target ? "ok" : "MISSED");
    } else {
      std::printf(" %8s\n", "-");
    }
  }
  std::fflush(stdout);
}

}  // namespace zarvopr::bench
