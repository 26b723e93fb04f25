// The transport end to end: SystemGHCLI finds the harness wrapper on PATH,
// which hands `gh api` to the real gh, which talks to fake_github.py as its
// HTTP proxy.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <fstream>

#include "CLITestSupport.h"
#include "cli/GHCLIWire.h"
#include "cli/SystemGHCLI.h"
#include "harness/FakeGitHub.h"
#include "support/RunAwaitable.h"

namespace zarvopr {
namespace {

using namespace std::chrono_literals;
using testing::outcomeOf;
using testing::TempDirectory;
using Effect = CLIAPIRequest::Effect;
namespace json = boost::json;

const json::value kScenario = json::parse(R"({
  "rest": {
    "GET /": {"status": 200, "headers": {"X-OAuth-Scopes": "repo, read:org"}, "json": {}},
    "GET /user": {"status": 200, "headers": {"X-RateLimit-Remaining": "4999"}, "json": {"login": "alice"}},
    "POST /repos/o/r/issues/1/comments": {"status": 201, "json": {"id": 11}},
    "GET /repos/o/r/pulls/204": {"status": 204, "body": ""},
    "GET /repos/o/r/pulls/403": {"status": 403, "json": {"message": "Resource not accessible by integration"}},
    "GET /repos/o/r/pulls/404": {"status": 404, "json": {"message": "Not Found"}},
    "PATCH /repos/o/r/pulls/422": {"status": 422, "json": {"message": "Validation Failed"}},
    "GET /repos/o/r/pulls/429": {"status": 429, "headers": {"Retry-After": "120"}, "json": {"message": "slow down"}},
    "GET /repos/o/r/pulls/500": {"status": 500, "json": {"message": "Server Error"}},
    "GET /repos/o/r/pulls/1": {"drop": true},
    "GET /repos/o/r/pulls/9": {"status": 200, "headers": {"x-ratelimit-remaining": "0"}, "json": {"number": 9}}
  },
  "graphql": {
    "GHZarvoInbox": {"status": 200, "json": {
      "data": {"requested": {"nodes": [{"commits": {"nodes": [{"commit": {"statusCheckRollup":
        {"contexts": {"nodes": [{"deployment": {"id": "D1"}}]}}}}]}}]}, "reviewed": {"issueCount": 0}},
      "errors": [{"type": "FORBIDDEN", "path": ["requested", "nodes", 0, "commits", "nodes", 0,
        "commit", "statusCheckRollup", "contexts", "nodes", 0, "deployment", "id"]}]}},
    "GHZarvoPull": {"status": 200, "json": {"data": {"node": null},
      "errors": [{"type": "NOT_FOUND", "path": ["node"]}]}},
    "UserCurrent": {"status": 200, "json": {"data": {"viewer": {"login": "alice"}}}},
    "GHZarvoDeployments": {"status": 200, "json": {"data": null,
      "errors": [{"type": "RATE_LIMITED", "message": "API rate limit exceeded"}]}}
  }
})");

class RealGHTest : public ::testing::Test {
 protected:
  RealGHTest() : github_(kScenario) {
    config_.write("zarvopr-test-accounts.json", R"({"hosts": {"github.localhost": [
        {"login": "alice", "active": true, "state": "success", "token": "tok-alice"}]}})");
  }

  std::shared_ptr<SystemGHCLI> cli() {
    SystemGHCLI::Settings settings;
    settings.fixedCandidates = {};
    settings.inherited = {{"PATH", testing::harnessPath("bin") + ":/usr/bin:/bin"},
                          {"HTTP_PROXY", github_.proxyURL()},
                          {"HTTPS_PROXY", github_.proxyURL()},
                          {"GH_CONFIG_DIR", config_.path().string()},
                          {"GH_TOKEN", "inherited-token"},
                          {"Https_Proxy", "http://127.0.0.1:9"},
                          {"GH_FORCE_TTY", "1"},
                          {"CLICOLOR_FORCE", "1"}};
    settings.timeout = 30s;
    settings.host = GitHubHost{"github.localhost"};
    return std::make_shared<SystemGHCLI>(std::move(settings));
  }

  std::vector<json::object> invocations() {
    std::vector<json::object> result;
    std::ifstream log(config_.file("zarvopr-test-invocations.jsonl"));
    for (std::string line; std::getline(log, line);)
      result.push_back(json::parse(line).as_object());
    return result;
  }

  template <typename T>
  T await(boost::asio::awaitable<T> task) {
    return testing::runAwaitable(io_, std::move(task));
  }

  boost::asio::io_context io_;
  TempDirectory config_;
  testing::FakeGitHub github_;
};

CLIAPIRequest graphQL(const std::string& operation) {
  auto query = "query " + operation + "($id: ID!) { viewer { login } }";
  return {"/graphql", "POST", json::serialize(json::object{{"query", query}}), Effect::read};
}

TEST_F(RealGHTest, RealAnswersThroughGh) {
  auto bound = await(cli()->bound("alice"));
  struct Case {
    CLIAPIRequest request;
    std::string expected;  // outcome, status and limited
    std::string bodyPart;  // found in the returned body
  };
  const Case cases[] = {
      {{"/user", "GET", std::nullopt, Effect::read}, "ok 200", R"("login": "alice")"},
      {{"/repos/o/r/issues/1/comments", "POST", R"({"body":"hello"})", Effect::approval},
       "ok 201",
       R"("id": 11)"},
      {{"/repos/o/r/pulls/204", "GET", std::nullopt, Effect::read}, "ok 204", ""},
      {{"/repos/o/r/pulls/403", "GET", std::nullopt, Effect::read},
       "ok 403",
       "Resource not accessible"},
      {{"/repos/o/r/pulls/404", "GET", std::nullopt, Effect::read}, "ok 404", "Not Found"},
      {{"/repos/o/r/pulls/422", "PATCH", R"({"state":"closed"})", Effect::approval},
       "ok 422",
       "Validation Failed"},
      {{"/repos/o/r/pulls/429", "GET", std::nullopt, Effect::read}, "ok 429 limited", "slow down"},
      {{"/repos/o/r/pulls/500", "GET", std::nullopt, Effect::read}, "ok 500", "Server Error"},
      {{"/repos/o/r/pulls/9", "GET", std::nullopt, Effect::read}, "ok 200 limited", "9"},
      {{"/repos/o/r/pulls/1", "GET", std::nullopt, Effect::read}, "cliCommandFailed/unknown", ""},
      {graphQL("GHZarvoInbox"), "ok 200", R"({"deployment":null})"},
      {graphQL("GHZarvoPull"), "ok 200", R"("errors")"},
      {graphQL("GHZarvoDeployments"), "throttled/unknown", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request.method + " " + c.request.route + " " + c.request.body.value_or(""));
    GHCLIWire wire(bound, std::make_shared<Budget>(), GitHubHost{"github.localhost"});
    WireResponse response;
    auto result = outcomeOf([&] { response = await(wire.send(c.request)); });
    if (result == "ok") {
      // Appended: g++ 12 -O3 misreports `"literal" + std::string&&` (-Wrestrict).
      result += " ";
      result += std::to_string(response.httpStatus);
      if (response.limited) result += " limited";
      EXPECT_NE(response.body.find(c.bodyPart), std::string::npos) << response.body;
      if (c.request.route == "/graphql" && result == "ok 200" && c.bodyPart != R"("errors")") {
        EXPECT_EQ(response.body.find("errors"), std::string::npos);
      }
    }
    EXPECT_EQ(result, c.expected);
  }

  auto requests = github_.requests();
  ASSERT_EQ(requests.size(), std::size(cases));
  for (const auto& request : requests) {
    EXPECT_EQ(request.at("host"), "api.github.localhost");
    EXPECT_EQ(request.at("headers").at("authorization"), "token tok-alice");
    EXPECT_EQ(request.at("headers").at("x-github-api-version"), "2022-11-28");
  }
  EXPECT_EQ(requests[1].at("body"), R"({"body":"hello"})");
}

TEST_F(RealGHTest, ChildrenGetNothingInheritedButTheirOwnSettings) {
  auto bound = await(cli()->bound("alice"));
  GHCLIWire wire(bound, std::make_shared<Budget>(), GitHubHost{"github.localhost"});
  await(wire.send({"/user", "GET", std::nullopt, Effect::read}));
  auto runs = invocations();
  ASSERT_EQ(runs.size(), 3u);  // the version, the token request, then the api request
  for (const auto& run : runs) {
    const auto& env = run.at("env").as_object();
    EXPECT_EQ(env.at("PATH").as_string(), GHEnvironment::kChildPath);
    EXPECT_EQ(env.at("HTTPS_PROXY").as_string(), github_.proxyURL());
    for (const char* dropped : {"Https_Proxy", "GH_FORCE_TTY", "CLICOLOR_FORCE"}) {
      EXPECT_FALSE(env.contains(dropped)) << dropped;
    }
    for (const auto& arg : run.at("argv").as_array()) EXPECT_NE(arg, "tok-alice");
  }
  EXPECT_FALSE(runs[1].at("env").as_object().contains("GH_TOKEN"));
  EXPECT_EQ(runs[2].at("env").at("GH_TOKEN"), "tok-alice");
}

TEST_F(RealGHTest, UnboundAPICallIsNotAuthenticated) {
  // The inherited GH_TOKEN would sign the request in if it reached gh.
  GHCLIWire wire(cli(), std::make_shared<Budget>(), GitHubHost{"github.localhost"});
  EXPECT_EQ(outcomeOf([&] {
              await(wire.send({"/user", "GET", std::nullopt, Effect::read}));
            }),
            "cliNotAuthenticated/unknown");
  EXPECT_TRUE(github_.requests().empty());
}

TEST_F(RealGHTest, AccountsThroughTheWrapper) {
  auto choices = await(cli()->accounts());
  EXPECT_EQ(choices.logins, std::vector<std::string>{"alice"});
  EXPECT_EQ(choices.active, "alice");
}

// Debian's gh 2.23 answers the account commands itself, in their older forms,
// from a hosts file as it writes one after `gh auth login --with-token`.
TEST_F(RealGHTest, DebiansGhSignedInAnswersForItself) {
  TempDirectory own;
  own.write("hosts.yml", "github.localhost:\n    oauth_token: gho_from_hosts_file\n");
  SystemGHCLI::Settings settings;
  settings.selectedPath = "/usr/bin/gh";
  settings.inherited = {{"HTTP_PROXY", github_.proxyURL()},
                        {"HTTPS_PROXY", github_.proxyURL()},
                        {"GH_CONFIG_DIR", own.path().string()}};
  settings.timeout = 30s;
  settings.host = GitHubHost{"github.localhost"};
  SystemGHCLI real(std::move(settings));

  auto choices = await(real.accounts());
  EXPECT_EQ(choices.logins, std::vector<std::string>{"alice"});
  EXPECT_EQ(choices.active, "alice");
  auto info = real.environmentInfo();
  EXPECT_EQ(info.version, "2.23.0");
  EXPECT_FALSE(info.oldestWorkingVersion.has_value());

  auto bound = await(real.bound("alice"));
  GHCLIWire wire(bound, std::make_shared<Budget>(), GitHubHost{"github.localhost"});
  await(wire.send({"/user", "GET", std::nullopt, Effect::read}));
  auto requests = github_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().at("path"), "/user");
  EXPECT_EQ(requests.back().at("headers").at("authorization"), "token gho_from_hosts_file");

  own.write("hosts.yml", "{}\n");  // signed out again
  EXPECT_EQ(outcomeOf([&] { await(real.accounts()); }), "ok");
  EXPECT_TRUE(await(real.accounts()).logins.empty());
  EXPECT_EQ(outcomeOf([&] { await(real.bound("alice")); }), "cliNotAuthenticated");
}

}  // namespace
}  // namespace zarvopr
