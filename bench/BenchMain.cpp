// The benchmark programs' main: the usual report, then each figure against
// its floor from the same run.
#include <benchmark/benchmark.h>

#include <optional>

#include "RatioReporter.h"

int main(int argc, char** argv) {
  using zarvopr::bench::RatioReporter;
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter({
      {"interpretation / jq -c . (same bytes)", "BM_InterpretMaximalSearchAnswer", false,
       "BM_JqReprintMaximalSearchAnswer", 0.10},
      {"broker CPU per operation / gh api CPU", "BM_BrokerInboxOperationCPU", true,
       "BM_GhApiCallCPU", 0.05},
      // The reply's share, beside the interpretation's.
      {"interpretation + reply / jq -c .",
       "BM_InterpretMaximalSearchAnswer+BM_EncodeMaximalInboxReply", false,
       "BM_JqReprintMaximalSearchAnswer", std::nullopt},
      {"gh run through the runner / same child", "BM_RunnerCall", false, "BM_DirectChildCall",
       1.05},
  });
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
