/*
 * Drives a GitHubGateway over a scripted FakeWire and checks what each call ends with: a value or
 * one BrokerIssue. The tests go from the outside in, first the mapping of statuses and transport
 * exceptions for plain requests, then the GraphQL envelope, then the viewer built on a request,
 * and last the pull decoder, which needs no wire. A typical case registers an answer, runs the
 * coroutine to its end through outcomeOf and compares the resulting variant. Where the outgoing
 * request matters, the test reads back what the wire recorded. Table cases build a new fixture per
 * row, so handlers and recorded requests don't carry over.
 */
#include "gateway/GitHubGateway.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>
#include <boost/system/system_error.hpp>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>

#include "cli/CLIRequestFailure.h"
#include "gateway/FakeWire.h"
#include "gateway/GatewayTestSupport.h"
#include "platform/Cancellation.h"
#include "support/RunAwaitable.h"
#include "wire/Failure.h"

namespace zarvopr {
namespace {

using testing::FakeWire;
using testing::Outcome;
using testing::outcomeOf;

// The test keeps its own reference to the wire, so it can add handlers and read recorded requests
// after the gateway has been built. Member order matters: gateway is initialised from wire, so
// wire must stay declared first.
struct Fixture {
  std::shared_ptr<FakeWire> wire = std::make_shared<FakeWire>();
  GitHubGateway gateway{wire};
};

// One scripted HTTP answer and the outcome it must produce. The limited flag is set separately
// from the status, so a row can combine it with a success as well as with a refusal.
struct StatusCase {
  const char* what;
  int status;
  bool limited;
  std::string body;
  std::optional<BrokerIssue> issue;  // none: the body comes back
};

// Builds the error body through the serializer, so a message holding quotes or other special
// characters would still give valid JSON.
std::string rejection(const std::string& message) {
  return boost::json::serialize(boost::json::object{{"message", message}});
}

// Several 403 messages fit more than one rule, so these rows pin precedence as well as mapping.
// The SAML text also contains "organization" and "access token" yet must give githubSSORequired,
// and the integration text that starts with "Organization" must give githubPATRestricted. The word
// "organization" alone is not enough and stays githubForbidden.
TEST(GitHubGatewayRequest, MapsStatusesAndRejectionMessages) {
  using enum BrokerIssue;
  // The message counts only on a 403: the same "rate limit" text on a 400 stays offline. The
  // limited flag turns a 403 into throttled whatever its message says, but leaves a 200 as an
  // answer. A 403 whose body can't be read as an object with a text message falls back to
  // githubForbidden instead of failing as an invalid response. The rows 199, 299 and 302 hold the
  // edges of the success range.
  const StatusCase cases[] = {
      {"200", 200, false, R"({"ok":true})", std::nullopt},
      {"204 empty", 204, false, "", std::nullopt},
      {"299", 299, false, "x", std::nullopt},
      {"limited 2xx is still an answer", 200, true, "[]", std::nullopt},
      {"401", 401, false, "{}", cliNotAuthenticated},
      {"403 limited, any message", 403, true, rejection("Must have admin rights"), throttled},
      {"403 rate limit", 403, false, rejection("API rate limit exceeded for user"), throttled},
      {"403 rate limit in capitals", 403, false,
       rejection("You have exceeded a secondary RATE LIMIT"), throttled},
      {"403 SAML before organization", 403, false,
       rejection("Resource protected by organization SAML enforcement. You must grant your "
                 "Personal Access token access to this organization."),
       githubSSORequired},
      {"403 single sign-on", 403, false, rejection("Re-authorize with Single Sign-On"),
       githubSSORequired},
      {"403 IP allow list", 403, false,
       rejection("Although you appear to have the correct authorization credentials, the `acme` "
                 "organization has an IP allow list enabled"),
       githubIPRestricted},
      {"403 IP address", 403, false, rejection("Your IP address is not permitted"),
       githubIPRestricted},
      {"403 organization restriction", 403, false,
       rejection("The `acme` organization has enabled OAuth App access restrictions"),
       githubOrganizationRestricted},
      {"403 organization policy", 403, false,
       rejection("Blocked by an Organization policy on forks"), githubOrganizationRestricted},
      {"403 organization blocked", 403, false,
       rejection("This organization has blocked this token"), githubOrganizationRestricted},
      {"403 organization alone", 403, false, rejection("You are not a member of this organization"),
       githubForbidden},
      {"403 organization then integration rule", 403, false,
       rejection("Organization says: resource not accessible by integration"), githubPATRestricted},
      {"403 personal access token", 403, false,
       rejection("Resource not accessible by personal access token"), githubPATRestricted},
      {"403 integration in capitals", 403, false,
       rejection("RESOURCE NOT ACCESSIBLE BY INTEGRATION"), githubPATRestricted},
      {"403 unknown message", 403, false, rejection("Must have admin rights to Repository."),
       githubForbidden},
      {"403 body not JSON", 403, false, "<html>Forbidden</html>", githubForbidden},
      {"403 message not text", 403, false, R"({"message":42})", githubForbidden},
      {"403 no message", 403, false, R"({"documentation_url":"x"})", githubForbidden},
      {"403 array body", 403, false, R"(["rate limit"])", githubForbidden},
      {"404", 404, false, rejection("Not Found"), githubNotFound},
      {"422", 422, false, rejection("Validation Failed"), githubInvalidRequest},
      {"429", 429, false, "", throttled},
      {"304", 304, false, "", offline},
      {"302", 302, false, "", offline},
      {"400", 400, false, rejection("rate limit"), offline},
      {"500", 500, false, "", offline},
      {"502", 502, false, "Bad Gateway", offline},
      {"199", 199, false, "", offline},
  };
  for (const StatusCase& test : cases) {
    SCOPED_TRACE(test.what);
    Fixture fixture;
    // The last member is an empty exception pointer, which makes the wire answer instead of throw.
    fixture.wire->on("GET", "/user", FakeWire::Answer{test.status, test.body, test.limited, {}});
    const auto outcome = outcomeOf(fixture.gateway.request("/user"));
    if (test.issue) {
      // Variants compare equal only when they hold the same alternative, so a returned body can't
      // pass for an expected issue.
      EXPECT_EQ(outcome, (Outcome<std::string>(*test.issue)));
    } else {
      EXPECT_EQ(outcome, (Outcome<std::string>(test.body)));
    }
  }
}

// The same route is registered under both methods, so the handler that answers depends on the
// method the gateway picks: GET without a body, POST with one.
TEST(GitHubGatewayRequest, IsAReadWhoseMethodFollowsTheBody) {
  Fixture fixture;
  fixture.wire->on("GET", "/repos/o/r", FakeWire::Answer{200, "{}", false, {}});
  fixture.wire->on("POST", "/repos/o/r", FakeWire::Answer{200, "{}", false, {}});
  // The outcomes are dropped because only the recorded requests matter here. Each outcomeOf call
  // finishes before the next begins, which fixes the order of the records checked below.
  outcomeOf(fixture.gateway.request("/repos/o/r"));
  outcomeOf(fixture.gateway.request("/repos/o/r", std::string(R"({"a":1})")));

  const auto requests = fixture.wire->requests();
  // An assertion that stops the test, since the indexing below would run past the end if a request
  // were absent.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].body, std::nullopt);
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].body, R"({"a":1})");
  // A POST still has to be marked as a read: the effect describes what the request does, not its
  // HTTP method.
  for (const auto& request : requests) {
    EXPECT_EQ(request.effect, CLIAPIRequest::Effect::read);
  }
}

// Exceptions that carry an issue keep it, whether delivery was unknown or the request was not
// dispatched. The others, a runtime error, a system error or a cancellation thrown by the wire,
// collapse into offline.
TEST(GitHubGatewayRequest, ConvertsTransportFailures) {
  using enum BrokerIssue;
  // failing() stores each exception under its concrete type, so the wire rethrows exactly that
  // type and the gateway's handling of each one is exercised.
  const std::pair<FakeWire::Answer, BrokerIssue> cases[] = {
      {FakeWire::failing(CLIRequestFailure(cliTimedOut, CLIRequestFailure::Delivery::unknown)),
       cliTimedOut},
      {FakeWire::failing(CLIRequestFailure(throttled, CLIRequestFailure::Delivery::notDispatched)),
       throttled},
      {FakeWire::failing(BrokerFailure(cliLaunchFailed)), cliLaunchFailed},
      {FakeWire::failing(BrokerFailure(cliNotAuthenticated)), cliNotAuthenticated},
      // A cancellation noticed inside gh's run is just a request that got no answer.
      {FakeWire::failing(Cancelled()), offline},
      {FakeWire::failing(std::runtime_error("pipe closed")), offline},
      {FakeWire::failing(boost::system::system_error(
           boost::asio::error::make_error_code(boost::asio::error::operation_aborted))),
       offline},
  };
  for (const auto& [answer, issue] : cases) {
    SCOPED_TRACE(wireName(issue));
    Fixture fixture;
    fixture.wire->on("GET", "/user", answer);
    EXPECT_EQ(outcomeOf(fixture.gateway.request("/user")), (Outcome<std::string>(issue)));
  }
}

// The counterpart of the Cancelled row in the transport test. There the wire throws it and the
// caller sees offline; here the task itself is cancelled before sending, and Cancelled must reach
// the caller unchanged.
TEST(GitHubGatewayRequest, CancelledBeforeSendingSendsNothing) {
  Fixture fixture;
  fixture.wire->on("GET", "/user", FakeWire::Answer{200, "{}", false, {}});
  boost::asio::io_context io;
  boost::asio::cancellation_signal signal;
  // The coroutine reaches its captures through the closure object, so the lambda is kept in a
  // named local that outlives io.run(). Calling a temporary lambda here would leave the coroutine
  // with dangling captures.
  auto task = [&]() -> boost::asio::awaitable<std::string> {
    // As a session task does: cancellation is looked at only at the fixed points.
    co_await beginTask();
    // Lets the cancellation below reach this task before the request starts.
    co_await boost::asio::post(io, boost::asio::use_awaitable);
    co_return co_await fixture.gateway.request("/user");
  };
  auto future = boost::asio::co_spawn(
      io, task(), boost::asio::bind_cancellation_slot(signal.slot(), boost::asio::use_future));
  // The io_context runs handlers only inside run(), so the signal fires while the request is still
  // ahead of the task.
  signal.emit(boost::asio::cancellation_type::terminal);
  io.run();
  // The task has finished once run() returns, so get() doesn't block; it rethrows what ended the
  // task.
  EXPECT_THROW(future.get(), Cancelled);
  // The wire records a request before looking up its handler, so an empty list shows that send()
  // did not run at all.
  EXPECT_TRUE(fixture.wire->requests().empty());
}

// A GraphQL response body and what must come of it: the contents of its data member, or an issue.
struct EnvelopeCase {
  const char* what;
  std::string body;
  std::variant<boost::json::value, BrokerIssue> expected;
};

// GraphQL reports errors inside a successful HTTP answer, so every row is sent with status 200 and
// only the body decides.
TEST(GitHubGatewayGraphQL, ReadsTheEnvelope) {
  using enum BrokerIssue;
  const boost::json::value data = boost::json::parse(R"({"viewer":{"login":"octocat"}})");
  // Empty or null errors count as none, but a single entry rejects the answer even when data
  // stands beside it. The error type picks the issue regardless of list position: FORBIDDEN
  // followed by RATE_LIMITED gives throttled, and NOT_FOUND followed by FORBIDDEN gives
  // accessDenied. Other, absent or non-text types give responseInvalid, as does a malformed
  // envelope.
  const EnvelopeCase cases[] = {
      {"data", R"({"data":{"viewer":{"login":"octocat"}}})", data},
      {"empty errors", R"({"data":{"viewer":{"login":"octocat"}},"errors":[]})", data},
      {"null errors", R"({"data":{"viewer":{"login":"octocat"}},"errors":null})", data},
      {"extensions ignored", R"({"data":{"viewer":{"login":"octocat"}},"extensions":{}})", data},
      {"error beside data", R"({"data":{"viewer":null},"errors":[{"type":"NOT_FOUND"}]})",
       responseInvalid},
      {"untyped error", R"({"data":{},"errors":[{"message":"Something went wrong"}]})",
       responseInvalid},
      {"forbidden", R"({"data":{},"errors":[{"type":"FORBIDDEN","message":"no"}]})", accessDenied},
      {"rate limit beats forbidden",
       R"({"errors":[{"type":"FORBIDDEN"},{"type":"RATE_LIMITED","path":["search"]}]})", throttled},
      {"forbidden beats others", R"({"errors":[{"type":"NOT_FOUND"},{"type":"FORBIDDEN"}]})",
       accessDenied},
      {"no data", R"({})", responseInvalid},
      {"null data", R"({"data":null})", responseInvalid},
      {"errors not a list", R"({"data":{},"errors":"boom"})", responseInvalid},
      {"error not an object", R"({"data":{},"errors":["RATE_LIMITED"]})", responseInvalid},
      {"type not text", R"({"data":{},"errors":[{"type":7}]})", responseInvalid},
      {"not JSON", "{\"data\":", responseInvalid},
      {"not an object", R"([{"data":{}}])", responseInvalid},
  };
  for (const EnvelopeCase& test : cases) {
    SCOPED_TRACE(test.what);
    Fixture fixture;
    // FakeWire finds this handler by the word after "query " in the document, so the name here and
    // in the graphQL call below must match.
    fixture.wire->onGraphQL("Probe", FakeWire::Answer{200, test.body, false, {}});
    const auto outcome = outcomeOf(fixture.gateway.graphQL("query Probe { viewer { login } }", {}));
    if (const auto* issue = std::get_if<BrokerIssue>(&test.expected)) {
      EXPECT_EQ(outcome, (Outcome<boost::json::value>(*issue)));
    } else {
      EXPECT_EQ(outcome,
                (Outcome<boost::json::value>(std::get<boost::json::value>(test.expected))));
    }
  }
}

TEST(GitHubGatewayGraphQL, PostsQueryAndVariablesAsARead) {
  Fixture fixture;
  fixture.wire->onGraphQL("Probe", FakeWire::json({{"data", {{"ok", true}}}}));
  const std::string query = "query Probe($login: String!) { user(login: $login) { id } }";
  outcomeOf(fixture.gateway.graphQL(query, boost::json::object{{"login", "octocat"}}));

  const auto requests = fixture.wire->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].route, "/graphql");
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].effect, CLIAPIRequest::Effect::read);
  const auto body = boost::json::parse(*requests[0].body);
  // Comparing parsed values keeps the check independent of member order and spacing in the
  // serialized body.
  EXPECT_EQ(body, (boost::json::value{{"query", query}, {"variables", {{"login", "octocat"}}}}));
}

// The body would be a valid envelope under a 200, so offline can only come from the 502 being
// checked before the body is read.
TEST(GitHubGatewayGraphQL, HttpFailuresComeFirst) {
  Fixture fixture;
  fixture.wire->onGraphQL("Probe", FakeWire::Answer{502, R"({"data":{}})", false, {}});
  EXPECT_EQ(outcomeOf(fixture.gateway.graphQL("query Probe { x }", {})),
            (Outcome<boost::json::value>(BrokerIssue::offline)));
}

// A login may hold a hyphen inside but not at the start, and no dot; a node ID may hold base64
// characters and "_" or "-", but no space. Logins of 101 characters and node IDs of 201 are
// refused, as are empty ones. Unused members such as id are ignored.
TEST(GitHubGatewayViewer, ValidatesLoginAndNodeID) {
  using Viewer = GitHubGateway::Viewer;
  const std::pair<std::string, Outcome<Viewer>> cases[] = {
      {R"({"login":"octocat","node_id":"MDQ6VXNlcjU4MzIzMQ==","id":583231})",
       Viewer{"octocat", "MDQ6VXNlcjU4MzIzMQ=="}},
      {R"({"login":"Octo-Cat9","node_id":"U_kgDOB+/_-="})", Viewer{"Octo-Cat9", "U_kgDOB+/_-="}},
      {R"({"login":"octo.cat","node_id":"U_1"})", BrokerIssue::responseInvalid},
      {R"({"login":"-octocat","node_id":"U_1"})", BrokerIssue::responseInvalid},
      {R"({"login":"","node_id":"U_1"})", BrokerIssue::responseInvalid},
      {R"({"login":")" + std::string(101, 'a') + R"(","node_id":"U_1"})",
       BrokerIssue::responseInvalid},
      {R"({"login":"octocat"})", BrokerIssue::responseInvalid},
      {R"({"login":"octocat","node_id":null})", BrokerIssue::responseInvalid},
      {R"({"login":"octocat","node_id":""})", BrokerIssue::responseInvalid},
      {R"({"login":"octocat","node_id":"U 1"})", BrokerIssue::responseInvalid},
      {R"({"login":"octocat","node_id":")" + std::string(201, 'U') + R"("})",
       BrokerIssue::responseInvalid},
      {R"({"login":"octocat","node_id":12})", BrokerIssue::responseInvalid},
      {R"({"node_id":"U_1"})", BrokerIssue::responseInvalid},
      {R"({"login":7,"node_id":"U_1"})", BrokerIssue::responseInvalid},
      {"not json", BrokerIssue::responseInvalid},
  };
  for (const auto& [body, expected] : cases) {
    // Shortened so the rows with overlong values don't flood a failure message; shorter bodies
    // appear whole.
    SCOPED_TRACE(body.substr(0, 60));
    Fixture fixture;
    fixture.wire->on("GET", "/user", FakeWire::Answer{200, body, false, {}});
    EXPECT_EQ(outcomeOf(fixture.gateway.viewer()), expected);
  }
}

// This body has no login, so validating it would give responseInvalid. Expecting
// cliNotAuthenticated shows that the request's own failure wins.
TEST(GitHubGatewayViewer, PassesRequestFailuresOn) {
  Fixture fixture;
  fixture.wire->on("GET", "/user",
                   FakeWire::Answer{401, R"({"message":"Bad credentials"})", false, {}});
  EXPECT_EQ(outcomeOf(fixture.gateway.viewer()),
            (Outcome<GitHubGateway::Viewer>(BrokerIssue::cliNotAuthenticated)));
}

TEST(GitHubPullDecoding, RequiresTheListedMembersOnly) {
  // One reviewer has a node ID and the other has none, so a single list covers both forms of a
  // person.
  const auto full = boost::json::parse(R"({
    "number": 12, "title": "Fix it", "state": "open", "draft": true,
    "user": {"login": "hubot", "node_id": "U_hubot", "type": "Bot"},
    "head": {"sha": "0123456789abcdef0123456789abcdef01234567", "ref": "fix"},
    "requested_reviewers": [{"login": "octocat", "node_id": "U_octo"}, {"login": "mona"}],
    "node_id": "PR_12", "created_at": "2024-03-01T10:00:00Z", "labels": []
  })");
  const GitHubPull pull = decodeGitHubPull(full);
  EXPECT_EQ(pull.number, 12);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(pull.user, (GitHubPerson{"hubot", "U_hubot"}));
  EXPECT_EQ(pull.head.sha, "0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(pull.draft, true);
  EXPECT_EQ(pull.requested_reviewers,
            (std::vector<GitHubPerson>{{"octocat", "U_octo"}, {"mona", std::nullopt}}));
  EXPECT_EQ(pull.node_id, "PR_12");
  EXPECT_EQ(pull.created_at, "2024-03-01T10:00:00Z");

  // Copies the object, so full stays intact as the base for the broken variants further down.
  auto minimal = full.as_object();
  for (const char* optional : {"draft", "requested_reviewers", "node_id", "created_at"}) {
    // The members stay present with a null value, which must decode like an absent optional.
    minimal[optional] = nullptr;
  }
  const GitHubPull bare = decodeGitHubPull(minimal);
  EXPECT_EQ(bare.draft, std::nullopt);
  EXPECT_EQ(bare.requested_reviewers, std::nullopt);
  EXPECT_EQ(bare.node_id, std::nullopt);

  // Each row spoils one member of the full document. Optional members accept null but not a wrong
  // type: draft as "yes" is refused, and so is requested_reviewers given as an object instead of a
  // list. A number must be integral, so 1.5 fails too.
  const std::pair<const char*, boost::json::value> broken[] = {
      {"number", nullptr},        {"number", "12"},  {"number", 1.5},
      {"title", nullptr},         {"user", nullptr}, {"user", {{"node_id", "U"}}},
      {"head", {{"ref", "fix"}}}, {"head", "abc"},   {"state", false},
      {"draft", "yes"},           {"node_id", 5},    {"requested_reviewers", {{"login", "x"}}},
  };
  for (const auto& [key, value] : broken) {
    SCOPED_TRACE(key);
    // Starts from a new copy on each pass, so the replaced member is the only possible cause of
    // the throw.
    auto changed = full.as_object();
    changed[key] = value;
    EXPECT_THROW(decodeGitHubPull(changed), BrokerFailure);
  }
  EXPECT_THROW(decodeGitHubPull(boost::json::array{}), BrokerFailure);
}

}  // namespace
}  // namespace zarvopr
