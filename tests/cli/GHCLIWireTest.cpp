#include "cli/GHCLIWire.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <exception>
#include <mutex>

#include "CLITestSupport.h"
#include "support/RunAwaitable.h"

namespace zarvopr {
namespace {

using testing::outcomeOf;
using Effect = CLIAPIRequest::Effect;

// Answers every command with one canned result (or error) and records calls.
class FakeRunner final : public GHCommandExecuting {
 public:
  GHCommandResult answer{0, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{}", ""};
  std::exception_ptr failure;
  mutable std::vector<std::vector<std::string>> calls;
  mutable std::vector<std::optional<std::string>> inputs;

  boost::asio::awaitable<GHCommandResult> run(std::vector<std::string> arguments,
                                              std::optional<std::string> input) const override {
    calls.push_back(std::move(arguments));
    inputs.push_back(std::move(input));
    if (failure) std::rethrow_exception(failure);
    co_return answer;
  }
};

class ManualClock final : public Clock {
 public:
  Date now() const override { return now_; }
  Date now_ = Date::fromUnixSeconds(1700000000);
};

class GHCLIWireTest : public ::testing::Test {
 protected:
  GHCLIWireTest()
      : runner_(std::make_shared<FakeRunner>()),
        budget_(std::make_shared<Budget>()),
        clock_(std::make_shared<ManualClock>()),
        wire_(runner_, budget_, GitHubHost{"github.com"}, clock_) {}

  WireResponse send(CLIAPIRequest request) {
    return testing::runAwaitable(io_, wire_.send(std::move(request)));
  }
  // "ok <status> [limited]" or the failure.
  std::string outcome(CLIAPIRequest request) {
    WireResponse response;
    auto result = outcomeOf([&] { response = send(std::move(request)); });
    if (result != "ok") return result;
    return "ok " + std::to_string(response.httpStatus) + (response.limited ? " limited" : "");
  }
  void answer(std::string output, int exit = 0, std::string error = "") {
    runner_->answer = {exit, std::move(output), std::move(error)};
  }

  boost::asio::io_context io_;
  std::shared_ptr<FakeRunner> runner_;
  std::shared_ptr<Budget> budget_;
  std::shared_ptr<ManualClock> clock_;
  GHCLIWire wire_;
};

CLIAPIRequest get(std::string route) {
  return {std::move(route), "GET", std::nullopt, Effect::read};
}

CLIAPIRequest graphQL(const std::string& query) {
  return {"/graphql", "POST", boost::json::serialize(boost::json::object{{"query", query}}),
          Effect::read};
}

TEST_F(GHCLIWireTest, OnlyPermittedRequestsReachTheRunner) {
  struct Case {
    CLIAPIRequest request;
    bool permitted;
  };
  auto write = [](std::string route, std::string method) {
    return CLIAPIRequest{std::move(route), std::move(method), "{}", Effect::approval};
  };
  std::string big = "query Q { a }" + std::string(65536, ' ');
  const Case cases[] = {
      {get("/user"), true},
      {get("/user?x=1"), true},
      {get("/repos/o/r"), true},
      {get("/repos/Octo-Org/My.Repo_1/pulls/7"), true},
      {get("/repos/o/r/pulls?state=open&per_page=100&page=2"), true},
      {get("/repos/o/r/issues/5/timeline?per_page=100"), true},
      {get("/repos/o/r/actions/runs/99"), true},
      {get("/repos/o/r/pulls/3/reviews"), true},
      {write("/repos/o/r/pulls/3/reviews", "POST"), true},
      {write("/repos/o/r/pulls/3/requested_reviewers", "POST"), true},
      {write("/repos/o/r/issues/3/comments", "POST"), true},
      {write("/repos/o/r/actions/runs/12/rerun-failed-jobs", "POST"), true},
      {write("/repos/o/r/pulls/3", "PATCH"), true},
      {get("/repos/o/r/pulls/007"), false},
      {get("/repos/o/r/pulls/0"), false},
      {get("/repos/o/r/pulls/-1"), false},
      {{"/repos/o/r/pulls/7", "DELETE", std::nullopt, Effect::read}, false},
      {{"/repos/o/r/pulls/7", "DELETE", std::nullopt, Effect::approval}, false},
      {get("/repos/o/r/pulls?q={x}"), false},
      {get("/repos/o/r/pulls#top"), false},
      {get("/repos/o/r/Pulls/7"), false},
      {get("/repos/o/r/pulls/7/"), false},
      {get("/repos/o/r/pulls/7/files"), false},
      {get("/repos/o"), false},
      {get("/repos/./r"), false},
      {get("/repos/o/r/pulls/3/requested_reviewers"), false},
      {get("//user"), false},
      {get("user"), false},
      {get(""), false},
      {get("/us%65r"), false},
      {get("/user\\x"), false},
      {get("/user name"), false},
      {get("/us\xc3\xa9r"), false},
      {get("/user|x"), false},
      {{"/user", "GET", "{}", Effect::read}, false},
      {{"/user", "GET", std::nullopt, Effect::approval}, false},
      {{"/repos/o/r/pulls/3", "PATCH", "{}", Effect::read}, false},
      {{"/repos/o/r/pulls/3", "PATCH", std::nullopt, Effect::approval}, false},
      {{"/repos/o/r/issues/3/comments", "POST", "{}", Effect::read}, false},
      {get("/graphql"), false},
      {{"/graphql", "POST", std::nullopt, Effect::read}, false},
      {{"/graphql", "POST", R"({"query":"query Q { a }"})", Effect::approval}, false},
      {graphQL("query Q { a }"), true},
      {graphQL("query Q { a } # mutation in a comment\n"), true},
      {graphQL("query Q { mutationX subscriptions }"), true},
      {graphQL("mutation M { a }"), false},
      {graphQL("query Q { a }\nsubscription S { b }"), false},
      {graphQL("query Q { a(x: \"mutation\") }"), false},
      {graphQL("# a comment ended by CR\rmutation M { a }"), false},
      // A "#" inside a string opens no comment.
      {graphQL("query Q { a(x:\"#\") } mutation M { b }"), false},
      {graphQL("query Q { a(x:\"\\\"#\") } mutation M { b }"), false},
      {graphQL("query Q { a(x:\"\"\"#\"\"\") } mutation M { b }"), false},
      {graphQL("query Q { a(x:\"\"\"\\\"\"\"# \"\"\") } mutation M { b }"), false},
      {graphQL("query Q { a(x:\"\"\"one\ntwo # three\"\"\") }"), true},
      {graphQL("query Q { a(x:\"#\", y:\"\") } # mutation M { b }"), true},
      {graphQL("query Q { a(x:\"open) }\nmutation M { b }"), false},
      {graphQL("query Q { a(x:\"\"\"open) }"), false},
      // Parsers differ on which of two equal keys wins.
      {{"/graphql", "POST", R"({"query":"mutation M { b }","query":"query Q { a }"})",
        Effect::read},
       false},
      {{"/graphql", "POST", R"({"query":"query Q { a }","query":"query Q { a }"})", Effect::read},
       false},
      {{"/graphql", "POST", R"({"query":"query Q { a }","variables":{"x":1,"y":{"x":2,"x":3}}})",
        Effect::read},
       false},
      {{"/graphql", "POST", R"({"query":"query Q { a }","variables":{"x":1,"y":{"x":2}}})",
        Effect::read},
       true},
      {{"/graphql", "POST", R"({"query":"query Q { a }","variables":{},"operationName":"Q"})",
        Effect::read},
       true},
      {{"/graphql", "POST", R"({"query":"query Q { a }","extensions":{}})", Effect::read}, false},
      {{"/graphql", "POST", R"({"query":7})", Effect::read}, false},
      {{"/graphql", "POST", R"({"variables":{}})", Effect::read}, false},
      {{"/graphql", "POST", R"(["query"])", Effect::read}, false},
      {{"/graphql", "POST", "not json", Effect::read}, false},
      {{"/graphql", "POST", R"({"query":")" + big + "\"}", Effect::read}, false},
  };
  for (const auto& c : cases) {
    runner_->calls.clear();
    auto result = outcome(c.request);
    std::string label =
        c.request.method + " " + c.request.route + " " + c.request.body.value_or("-").substr(0, 80);
    EXPECT_EQ(result, c.permitted ? "ok 200" : "responseInvalid/notDispatched") << label;
    EXPECT_EQ(runner_->calls.size(), c.permitted ? 1u : 0u) << label;
  }
}

TEST_F(GHCLIWireTest, ArgumentVectorAndInput) {
  send(get("/repos/o/r/pulls?page=2"));
  CLIAPIRequest post{"/repos/o/r/issues/3/comments", "POST", R"({"body":"hi"})", Effect::approval};
  send(post);
  using Args = std::vector<std::string>;
  Args common = {"api",        "--hostname",
                 "github.com", "--include",
                 "--method",   "GET",
                 "--header",   "Accept: application/vnd.github+json",
                 "--header",   "X-GitHub-Api-Version: 2022-11-28"};
  Args expectedGet = common;
  expectedGet.push_back("/repos/o/r/pulls?page=2");
  Args expectedPost = common;
  expectedPost[5] = "POST";
  expectedPost.insert(expectedPost.end(), {"/repos/o/r/issues/3/comments", "--header",
                                           "Content-Type: application/json", "--input", "-"});
  ASSERT_EQ(runner_->calls.size(), 2u);
  EXPECT_EQ(runner_->calls[0], expectedGet);
  EXPECT_EQ(runner_->inputs[0], std::nullopt);
  EXPECT_EQ(runner_->calls[1], expectedPost);
  EXPECT_EQ(runner_->inputs[1], post.body);
}

TEST(GHCLIWireArgumentsTest, GraphQLGoesToEachHostsGraphQLEndpoint) {
  CLIAPIRequest query{"/graphql", "POST", R"({"query":"query Q { viewer { login } }"})",
                      Effect::read};
  CLIAPIRequest rest{"/repos/o/r/pulls/1", "GET", std::nullopt, Effect::read};
  struct Case {
    const char* host;
    const char* graphQLRoute;
  };
  // github.com keeps "/graphql": its REST root serves GraphQL as well, and
  // its requests stay as they were.
  for (auto c : {Case{"github.com", "/graphql"}, Case{"github.localhost", "/graphql"},
                 Case{"ghe.example", "graphql"}, Case{"octo.ghe.com", "graphql"}}) {
    GitHubHost host{c.host};
    auto graphQL = GHCLIWire::arguments(query, host);
    EXPECT_EQ(graphQL.at(2), c.host);
    EXPECT_EQ(graphQL.at(10), c.graphQLRoute) << c.host;
    EXPECT_EQ(GHCLIWire::arguments(rest, host).at(10), "/repos/o/r/pulls/1") << c.host;
  }
}

TEST_F(GHCLIWireTest, HeadParsingAndCommandClassification) {
  struct Case {
    const char* name;
    std::string output;
    int exit;
    std::string error;
    std::string expected;
  };
  const std::string json = "\r\nContent-Type: application/json\r\n\r\n{}";
  const Case cases[] = {
      {"gh's own form", "HTTP/2.0 200 OK\nContent-Type: application/json\r\n\r\n{}", 0, "",
       "ok 200"},
      {"bare LF", "HTTP/1.1 201 Created\nX-Other: 1\n\n{}", 0, "", "ok 201"},
      {"no headers, empty body", "HTTP/1.1 204 No Content\r\n\r\n", 0, "", "ok 204"},
      {"remaining 0 in any case", "HTTP/1.1 200 OK\nX-RateLimit-Remaining: 0" + json, 0, "",
       "ok 200 limited"},
      {"remaining trimmed", "HTTP/1.1 200 OK\nx-ratelimit-remaining: \t0 \r\n\r\n{}", 0, "",
       "ok 200 limited"},
      {"remaining 00", "HTTP/1.1 200 OK\nX-RateLimit-Remaining: 00" + json, 0, "", "ok 200"},
      {"later header replaces",
       "HTTP/1.1 200 OK\nX-RateLimit-Remaining: 0\r\nx-ratelimit-remaining: 3" + json, 0, "",
       "ok 200"},
      {"any retry-after", "HTTP/1.1 200 OK\nRetry-After: soon" + json, 0, "", "ok 200 limited"},
      {"429", "HTTP/1.1 429 Too Many Requests" + json, 1, "", "ok 429 limited"},
      {"404 with exit 1 is an answer", "HTTP/1.1 404 Not Found" + json, 1, "gh: Not Found",
       "ok 404"},
      {"2xx with exit 1", "HTTP/1.1 200 OK" + json, 1, "", "cliCommandFailed/unknown"},
      {"no head, exit 4", "", 4, "", "cliNotAuthenticated/unknown"},
      {"no head, login hint", "", 1, "To get started, please run:  GH AUTH LOGIN",
       "cliNotAuthenticated/unknown"},
      {"no head, not logged in", "", 1, "You are Not Logged in", "cliNotAuthenticated/unknown"},
      {"no head otherwise", "{}", 1, "error connecting to api.github.com",
       "cliCommandFailed/unknown"},
      {"no head, exit 0", "HTTP/1.1 200 OK\r\n", 0, "", "cliCommandFailed/unknown"},
      {"head over 65536 bytes", "HTTP/1.1 200 OK\nX: " + std::string(65536, 'a') + "\r\n\r\n{}", 0,
       "", "cliCommandFailed/unknown"},
      {"head not UTF-8", "HTTP/1.1 200 OK\nX: \xff" + json, 0, "", "cliCommandFailed/unknown"},
      {"status 99", "HTTP/1.1 99 Odd" + json, 0, "", "responseInvalid/unknown"},
      {"status 600", "HTTP/1.1 600 Odd" + json, 0, "", "responseInvalid/unknown"},
      {"status not a number", "HTTP/1.1 2OO OK" + json, 0, "", "responseInvalid/unknown"},
      {"no status", "HTTP/1.1" + json, 0, "", "responseInvalid/unknown"},
      {"not HTTP", "HTTPS 200 OK" + json, 0, "", "responseInvalid/unknown"},
      {"body at its cap", "HTTP/1.1 200 OK\r\n\r\n" + std::string(4194304, 'b'), 0, "", "ok 200"},
      {"body over its cap", "HTTP/1.1 200 OK\r\n\r\n" + std::string(4194305, 'b'), 0, "",
       "resultLimit/unknown"},
  };
  for (const auto& c : cases) {
    budget_->value = {};  // a limited answer closes the gate for the next case
    answer(c.output, c.exit, c.error);
    EXPECT_EQ(outcome(get("/user")), c.expected) << c.name;
  }
}

TEST_F(GHCLIWireTest, RunnerFailuresPassThroughUnchanged) {
  struct Case {
    std::exception_ptr failure;
    const char* expected;
  };
  const Case cases[] = {
      {std::make_exception_ptr(
           CLIRequestFailure(BrokerIssue::cliMissing, CLIRequestFailure::Delivery::notDispatched)),
       "cliMissing/notDispatched"},
      {std::make_exception_ptr(BrokerFailure(BrokerIssue::cliTimedOut)), "cliTimedOut"},
      {std::make_exception_ptr(BrokerFailure(BrokerIssue::resultLimit)), "resultLimit"},
      {std::make_exception_ptr(Cancelled()), "cancelled"},
  };
  for (const auto& c : cases) {
    runner_->failure = c.failure;
    EXPECT_EQ(outcome(get("/user")), c.expected);
  }
}

TEST_F(GHCLIWireTest, GateClosesOnLimitedAnswersAndKeepsRequestsBack) {
  answer("HTTP/1.1 200 OK\nX-RateLimit-Remaining: 1\r\n\r\n{}");
  EXPECT_EQ(outcome(get("/user")), "ok 200");
  EXPECT_TRUE(budget_->value.isOpen(clock_->now_));

  // Answers without a usable head leave the gate alone.
  answer("", 1, "Retry-After: 120");
  EXPECT_EQ(outcome(get("/user")), "cliCommandFailed/unknown");
  EXPECT_TRUE(budget_->value.isOpen(clock_->now_));

  answer("HTTP/1.1 403 Forbidden\nRetry-After: 120\r\n\r\n{}", 1);
  EXPECT_EQ(outcome(get("/user")), "ok 403 limited");
  runner_->calls.clear();
  clock_->now_ = clock_->now_ + 119;
  EXPECT_EQ(outcome(get("/user")), "throttled/notDispatched");
  EXPECT_TRUE(runner_->calls.empty());
  clock_->now_ = clock_->now_ + 1;
  answer("HTTP/1.1 200 OK\r\n\r\n{}");
  EXPECT_EQ(outcome(get("/user")), "ok 200");
}

// An inbox answer whose check context 7 of pull 3 links a deployment.
boost::json::object inboxAnswer(boost::json::array errors) {
  boost::json::array contexts;
  // Appended: g++ 12 -O3 misreports `"literal" + std::string&&` (-Wrestrict).
  for (int k = 0; k < 8; ++k) {
    contexts.push_back(
        {{"name", std::string("c").append(std::to_string(k))}, {"deployment", {{"id", "D"}}}});
  }
  boost::json::object pull = {
      {"commits",
       {{"nodes",
         boost::json::array{
             {{"commit", {{"statusCheckRollup", {{"contexts", {{"nodes", contexts}}}}}}}}}}}}};
  boost::json::array nodes = {boost::json::object{}, boost::json::object{}, boost::json::object{},
                              pull};
  return {{"data", {{"requested", {{"nodes", nodes}}}, {"reviewed", {{"issueCount", 1}}}}},
          {"errors", std::move(errors)},
          {"extensions", {{"cost", 1}}}};
}

boost::json::array checkPath(const char* search, int pull, int commit, int context) {
  return {
      search,     "nodes", pull,    "commits",    "nodes", commit, "commit", "statusCheckRollup",
      "contexts", "nodes", context, "deployment", "id"};
}

TEST_F(GHCLIWireTest, GraphQLErrorsInASuccessfulAnswer) {
  const std::string inbox =
      "query GHZarvoInbox($q: String!) { requested: search(query: $q) { x } }";
  const std::string pull = "query GHZarvoPull($id: ID!) { node(id: $id) { id } }";
  auto error = [](const char* type, boost::json::array path) {
    boost::json::object e = {{"path", std::move(path)}, {"message", "m"}};
    if (type) e["type"] = type;
    return e;
  };
  auto body = [](boost::json::array errors) {
    return boost::json::serialize(inboxAnswer(std::move(errors)));
  };
  auto deploymentNulled = [](boost::json::object answer) {
    answer.erase("errors");
    answer.at("data")
        .at("requested")
        .at("nodes")
        .at(3)
        .at("commits")
        .at("nodes")
        .at(0)
        .at("commit")
        .at("statusCheckRollup")
        .at("contexts")
        .at("nodes")
        .at(7)
        .as_object()["deployment"] = nullptr;
    return boost::json::serialize(answer);
  };
  auto reviewedNulled = [](boost::json::object answer) {
    answer.erase("errors");
    answer.at("data").as_object()["reviewed"] = nullptr;
    return boost::json::serialize(answer);
  };
  struct Case {
    const char* name;
    std::string query;
    std::string body;
    std::string expected;              // outcome
    std::string expectedBody;          // for "ok": empty means unchanged
    std::string expectedAtExit0 = "";  // outcome when gh exited 0, when it differs
  };
  auto forbidden = error("FORBIDDEN", checkPath("requested", 3, 0, 7));
  const Case cases[] = {
      {"forbidden deployment is repaired", inbox, body({forbidden}), "ok 200",
       deploymentNulled(inboxAnswer({forbidden}))},
      {"not found deployment without trailing id", inbox,
       body({error("NOT_FOUND", {"requested", "nodes", 3, "commits", "nodes", 0, "commit",
                                 "statusCheckRollup", "contexts", "nodes", 7, "deployment"})}),
       "ok 200", deploymentNulled(inboxAnswer({}))},
      {"commit index other than 0", inbox,
       body({error("FORBIDDEN", checkPath("requested", 3, 1, 7))}), "cliCommandFailed/unknown", "",
       "ok 200"},
      {"context index 50", inbox, body({error("FORBIDDEN", checkPath("requested", 3, 0, 50))}),
       "cliCommandFailed/unknown", "", "ok 200"},
      {"other type at a deployment path", inbox,
       body({error("INTERNAL", checkPath("requested", 3, 0, 7))}), "cliCommandFailed/unknown", "",
       "ok 200"},
      {"reviewed without type", inbox, body({error(nullptr, {"reviewed"})}), "ok 200",
       reviewedNulled(inboxAnswer({}))},
      {"reviewed forbidden", inbox, body({error("FORBIDDEN", {"reviewed", "issueCount"})}),
       "ok 200", reviewedNulled(inboxAnswer({}))},
      {"rate limited anywhere", inbox, body({forbidden, error("RATE_LIMITED", {"reviewed"})}),
       "throttled/unknown", ""},
      {"path that is not in data", inbox,
       body({error("FORBIDDEN", checkPath("requested", 5, 0, 7))}), "responseInvalid/unknown", ""},
      {"other operation is never repaired", pull, body({forbidden}), "cliCommandFailed/unknown", "",
       "ok 200"},
  };
  for (int exit : {1, 0}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " exit " + std::to_string(exit));
      budget_->value = {};
      answer("HTTP/1.1 200 OK\nContent-Type: application/json\r\n\r\n" + c.body, exit);
      WireResponse response;
      auto result = outcomeOf([&] { response = send(graphQL(c.query)); });
      if (result == "ok") result = "ok " + std::to_string(response.httpStatus);
      auto expected = exit == 0 && !c.expectedAtExit0.empty() ? c.expectedAtExit0 : c.expected;
      EXPECT_EQ(result, expected);
      if (result == "ok 200") {
        EXPECT_EQ(response.body, c.expectedBody.empty() ? c.body : c.expectedBody);
      }
      EXPECT_EQ(budget_->value.isOpen(clock_->now_), expected != "throttled/unknown");
    }
  }
}

TEST_F(GHCLIWireTest, RepairFollowsTheMetadataShapeAndOperationName) {
  struct Case {
    const char* name;
    std::string requestBody;
    int pullIndex;
    bool repaired;
  };
  boost::json::array contexts;
  for (int k = 0; k < 50; ++k)
    contexts.push_back(boost::json::object{{"deployment", {{"id", "D"}}}});
  boost::json::array nodes;
  for (int i = 0; i < 26; ++i) {
    nodes.push_back(boost::json::object{
        {"commits",
         {{"nodes",
           boost::json::array{
               {{"commit", {{"statusCheckRollup", {{"contexts", {{"nodes", contexts}}}}}}}}}}}}});
  }
  const std::string query =
      "\n  query GHZarvoPullMetadata($ids: [ID!]!) { nodes(ids: $ids) { id } }";
  auto request = [&](const char* operationName) {
    boost::json::object body = {{"query", query}};
    if (operationName) body["operationName"] = operationName;
    return boost::json::serialize(body);
  };
  const Case cases[] = {
      {"last metadata node", request(nullptr), 24, true},
      {"beyond the batch", request(nullptr), 25, false},
      {"matching operation name", request("GHZarvoPullMetadata"), 0, true},
      {"other operation name", request("GHZarvoInbox"), 0, false},
  };
  for (const auto& c : cases) {
    boost::json::array path = {"nodes", c.pullIndex, "commits",           "nodes",
                               0,       "commit",    "statusCheckRollup", "contexts",
                               "nodes", 49,          "deployment",        "commitOid"};
    boost::json::object answerBody = {{"data", {{"nodes", nodes}}},
                                      {"errors", {{{"type", "FORBIDDEN"}, {"path", path}}}}};
    answer("HTTP/1.1 200 OK\r\n\r\n" + boost::json::serialize(answerBody), 1);
    EXPECT_EQ(outcome({"/graphql", "POST", c.requestBody, Effect::read}),
              c.repaired ? "ok 200" : "cliCommandFailed/unknown")
        << c.name;
  }
}

}  // namespace
}  // namespace zarvopr
