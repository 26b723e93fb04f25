// What the broker adds around one gh child: the environment, the spawn, the
// pipes and the wait, against spawning the same child directly.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <filesystem>
#include <fstream>

#include "ChildCost.h"
#include "cli/SystemGHCLI.h"
#include "support/RunAwaitable.h"

namespace zarvopr::bench {
namespace {

// A gh that prints a small canned answer at once.
const std::string& cannedGH() {
  static const std::string path = [] {
    auto folder = std::filesystem::path(ZARVOPR_BENCH_DATA);
    std::filesystem::create_directories(folder);
    auto answer = folder / "canned-answer.txt";
    std::ofstream(answer, std::ios::binary)
        << "HTTP/2.0 200 OK\r\nX-Ratelimit-Remaining: 4999\r\n\r\n"
        << R"({"login":"octocat","node_id":"U_viewer"})";
    auto script = folder / "canned-gh";
    std::ofstream(script) << "#!/bin/sh\nexec cat '" << answer.string() << "'\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script.string();
  }();
  return path;
}

void BM_RunnerCall(benchmark::State& state) {
  SystemGHCLI::Settings settings;
  settings.selectedPath = cannedGH();
  settings.inherited = GHEnvironment::ofThisProcess();
  SystemGHCLI gh(std::move(settings));
  boost::asio::io_context io;
  for (auto _ : state) {
    auto result = testing::runAwaitable(io, gh.run({"api", "/user"}, std::nullopt));
    if (result.status != 0) state.SkipWithError("canned gh failed");
  }
}
BENCHMARK(BM_RunnerCall)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DirectChildCall(benchmark::State& state) {
  const auto& script = cannedGH();
  for (auto _ : state) {
    auto cost = runChild({script, "api", "/user"});
    if (cost.exitStatus != 0) state.SkipWithError("canned gh failed");
    state.SetIterationTime(cost.wallSeconds);
  }
}
BENCHMARK(BM_DirectChildCall)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace
}  // namespace zarvopr::bench
