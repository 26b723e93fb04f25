// How fast the service reads GitHub's answers, against the cheapest outside
// floors: jq merely re-printing the same bytes, and one run of `gh api`.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "ChildCost.h"
#include "MaximalAnswer.h"
#include "cli/GHCLIWire.h"
#include "gateway/CheckContextReader.h"
#include "gateway/FakeWire.h"
#include "gateway/GitHubGateway.h"
#include "gateway/ListStreamingParser.h"
#include "support/RunAwaitable.h"
#include "wire/InboxPage.h"
#include "wire/Json.h"
#include "wire/Timestamp.h"

namespace zarvopr::bench {
namespace {

namespace json = boost::json;

const Date kNow = *parseTimestamp("2024-03-31T21:30:00Z");

const std::string& maximalAnswer() {
  static const std::string answer = searchAnswer();
  return answer;
}

// The answer as a file, for the programs that read it from disk.
const std::string& maximalAnswerFile() {
  static const std::string path = [] {
    auto file = std::filesystem::path(ZARVOPR_BENCH_DATA) / "maximal-search-answer.json";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << maximalAnswer();
    return file.string();
  }();
  return path;
}

// A deployments answer with one empty head per requested pull request.
testing::FakeWire::Answer noDeployments(const CLIAPIRequest& request) {
  const json::object variables = testing::FakeWire::variablesOf(request);
  json::array nodes;
  for (const auto& id : variables.at("ids").as_array()) {
    nodes.emplace_back(json::object{{"id", id}, {"commits", {{"nodes", json::array{}}}}});
  }
  return testing::FakeWire::json(json::object{{"data", {{"nodes", nodes}}}});
}

GitHubGateway::InboxResult load(boost::asio::io_context& io, const GitHubGateway& gateway) {
  return testing::runAwaitable(
      io, gateway.fetchInbox({}, "octocat", std::string("U_viewer"), true, kNow));
}

InboxPage pageOf(GitHubGateway::InboxResult result) {
  InboxPage page;
  page.account = "octocat";
  page.accountID = "U_viewer";
  page.fetchedAt = kNow;
  page.rows = std::move(result.rows);
  page.limit = result.limit;
  return page;
}

// gh hands its output over to the service; the bytes of the next answer are
// put in place before each run, outside the time measured.
struct MaximalWire {
  std::shared_ptr<testing::FakeWire> wire = std::make_shared<testing::FakeWire>();
  std::shared_ptr<std::string> next = std::make_shared<std::string>();

  MaximalWire() {
    wire->onGraphQL("GHZarvoInbox", [next = next](const CLIAPIRequest&) {
      return testing::FakeWire::Answer{200, std::exchange(*next, {}), false, nullptr};
    });
    wire->onGraphQL("GHZarvoDeployments", noDeployments);
  }
  void prepare() const { *next = maximalAnswer(); }
};

// The envelope, the three searches decoded, and 300 rows built with their
// checks, links and deployments: everything between gh's bytes and the page.
void BM_InterpretMaximalSearchAnswer(benchmark::State& state) {
  const MaximalWire wire;
  GitHubGateway gateway(wire.wire);
  boost::asio::io_context io;
  size_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    wire.prepare();
    state.ResumeTiming();
    auto result = load(io, gateway);
    rows = result.rows.size();
    benchmark::DoNotOptimize(result.rows.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * maximalAnswer().size()));
  state.counters["answer_MiB"] = double(maximalAnswer().size()) / 1048576;
  state.counters["rows"] = double(rows);
}
BENCHMARK(BM_InterpretMaximalSearchAnswer)->Unit(benchmark::kMillisecond);

// The share of that which is reading the JSON: the nodes streamed, their
// contexts read into records, the rest of the answer built.
void BM_StreamMaximalSearchAnswer(benchmark::State& state) {
  struct Drop : ListConsumer {
    CheckContextReader reader;
    size_t contexts = 0;
    void listBegins(size_t) override {}
    void element(size_t, size_t, const json::value&) override {
      for (const auto& entry : reader.take()) contexts += entry.second.nodes.size();
    }
  } drop;
  const StreamedLists lists{
      .paths = {{"data", "requested", "nodes"},
                {"data", "authored", "nodes"},
                {"data", "reviewed", "nodes"}},
      .innerPath = {"commits", "nodes", "*", "commit", "statusCheckRollup", "contexts", "nodes"},
      .reader = &drop.reader};
  for (auto _ : state) {
    auto rest = parseStreamingLists(maximalAnswer(), lists, drop);
    benchmark::DoNotOptimize(rest);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * maximalAnswer().size()));
  state.counters["contexts"] = double(drop.contexts) / double(state.iterations());
}
BENCHMARK(BM_StreamMaximalSearchAnswer)->Unit(benchmark::kMillisecond);

// The reply the client receives for that page.
void BM_EncodeMaximalInboxReply(benchmark::State& state) {
  const MaximalWire wire;
  wire.prepare();
  GitHubGateway gateway(wire.wire);
  boost::asio::io_context io;
  // The endpoint encodes the page the session holds; it is not copied.
  const InboxPage page = pageOf(load(io, gateway));
  size_t bytes = 0;
  for (auto _ : state) {
    auto reply = toJsonText(page);
    bytes = reply.size();
    benchmark::DoNotOptimize(reply.data());
  }
  state.counters["reply_MiB"] = double(bytes) / 1048576;
}
BENCHMARK(BM_EncodeMaximalInboxReply)->Unit(benchmark::kMillisecond);

void BM_JqReprintMaximalSearchAnswer(benchmark::State& state) {
  const auto& file = maximalAnswerFile();
  for (auto _ : state) {
    auto cost = runChild({"jq", "-c", ".", file});
    if (cost.exitStatus != 0) state.SkipWithError("jq failed");
    state.SetIterationTime(cost.wallSeconds);
  }
}
BENCHMARK(BM_JqReprintMaximalSearchAnswer)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- CPU per operation ---

// gh's printed head and a typical answer: 3 searches of 10 pull requests with
// 10 checks each.
class CannedGH final : public GHCommandExecuting {
 public:
  CannedGH()
      : output_(
            "HTTP/2.0 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n"
            "X-Ratelimit-Remaining: 4999\r\nX-Ratelimit-Reset: 1711920600\r\n\r\n" +
            searchAnswer({10, 10, 0})) {}
  boost::asio::awaitable<GHCommandResult> run(std::vector<std::string>,
                                              std::optional<std::string>) const override {
    co_return GHCommandResult{0, output_, {}};
  }

 private:
  std::string output_;
};

void BM_BrokerInboxOperationCPU(benchmark::State& state) {
  auto wire = std::make_shared<GHCLIWire>(std::make_shared<CannedGH>(), std::make_shared<Budget>(),
                                          GitHubHost{});
  GitHubGateway gateway(wire);
  boost::asio::io_context io;
  for (auto _ : state) {
    auto result = testing::runAwaitable(
        io, gateway.fetchInbox({}, "octocat", std::string("U_viewer"), false, kNow));
    auto reply = toJsonText(pageOf(std::move(result)));
    benchmark::DoNotOptimize(reply.data());
  }
}
BENCHMARK(BM_BrokerInboxOperationCPU)->Unit(benchmark::kMillisecond);

// gh up to the point where it would send: with no account it stops at the
// credential check, so this is a floor under any real call's CPU.
void BM_GhApiCallCPU(benchmark::State& state) {
  char pattern[] = "/tmp/zarvopr-bench-gh-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  const std::vector<std::string> environment = {std::string("GH_CONFIG_DIR=") + pattern,
                                                "GH_NO_UPDATE_NOTIFIER=1",
                                                "GH_TOKEN=", "GH_PROMPT_DISABLED=1"};
  for (auto _ : state) {
    auto cost = runChild({"gh", "api", "--hostname", "github.com", "/rate_limit"}, environment);
    state.SetIterationTime(cost.cpuSeconds);
  }
  std::filesystem::remove_all(pattern);
}
BENCHMARK(BM_GhApiCallCPU)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zarvopr::bench
