// The check interpretation alone, over the maximal answer's heads: 300 pull
// requests of 50 check runs with summaries, one a Cloudflare Pages preview.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "MaximalAnswer.h"
#include "gateway/CheckInterpretation.h"

namespace zarvopr::bench {
namespace {

constexpr size_t kPulls = 300;
constexpr size_t kChecks = 50;

CheckContext checkRun(size_t pull, size_t index) {
  const std::string number = std::to_string(pull * 100 + index);
  CheckContext run;
  run.id = "CR_" + number;
  run.name = "test " + std::to_string(index);
  run.detailsUrl = "https://github.com/acme/w/runs/" + number;
  run.status = "COMPLETED";
  run.conclusion = index % 7 == 3 ? "FAILURE" : "SUCCESS";
  run.summary = "412 passed, 3 skipped" + std::string(230, '.');
  run.appSlug = "github-actions";
  if (index == 0) {
    run.name = "Cloudflare Pages";
    run.detailsUrl = "https://dash.cloudflare.com/abc/pages/view/widgets/" + *run.id;
    run.summary = "## Deploying with Cloudflare Pages\n| Preview URL | https://" +
                  revisionOf(pull).substr(0, 8) + ".widgets.pages.dev |\n" + *run.summary;
    run.appSlug = "cloudflare-workers-and-pages";
  }
  return run;
}

GitHubPullMetadata pullWithChecks(size_t pull) {
  GitHubPullMetadata::Contexts contexts{false, {}};
  for (size_t index = 0; index < kChecks; ++index)
    contexts.nodes.emplace_back(checkRun(pull, index));
  GitHubPullMetadata metadata;
  metadata.commits.emplace();
  metadata.commits->push_back({revisionOf(pull), GitHubPullMetadata::Rollup{"FAILURE", contexts}});
  return metadata;
}

const std::vector<GitHubPullMetadata>& pulls() {
  static const std::vector<GitHubPullMetadata> all = [] {
    std::vector<GitHubPullMetadata> list;
    for (size_t pull = 0; pull < kPulls; ++pull) list.push_back(pullWithChecks(pull));
    return list;
  }();
  return all;
}

void BM_InterpretChecks(benchmark::State& state) {
  for (auto _ : state) {
    for (size_t pull = 0; pull < kPulls; ++pull) {
      auto result = interpretChecks(pulls()[pull], revisionOf(pull));
      benchmark::DoNotOptimize(result.checks.data());
    }
  }
  state.SetItemsProcessed(int64_t(state.iterations() * kPulls * kChecks));
}
BENCHMARK(BM_InterpretChecks)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarvopr::bench
