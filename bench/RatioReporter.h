#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zarvopr::bench {

// The console report plus, at the end, each figure as a ratio against its
// floor measured in the same run, so that a slower or faster machine moves
// both sides together.
class RatioReporter final : public benchmark::ConsoleReporter {
 public:
  struct Ratio {
    std::string what;
    std::string measured;          // benchmark name, or names joined by "+" to add up
    bool measuredCPU;              // its CPU time rather than its real time
    std::string floor;             // benchmark name; its real (or manual) time
    std::optional<double> target;  // none: shown for information
  };

  explicit RatioReporter(std::vector<Ratio> ratios) : ratios_(std::move(ratios)) {}

  void ReportRuns(const std::vector<Run>& runs) override;
  void Finalize() override;

 private:
  std::optional<double> sum(const std::string& names, bool cpu) const;

  struct Times {
    double real = 0;
    double cpu = 0;
  };
  std::vector<Ratio> ratios_;
  std::map<std::string, Times> seconds_;
};

}  // namespace zarvopr::bench
