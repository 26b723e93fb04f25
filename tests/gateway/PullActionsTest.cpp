/*
 * Runs the gateway's pull request actions against a FakeWire that answers by method and route and
 * keeps the requests it was sent. The performAction() tests check the one write each action makes
 * and how its answer or failure becomes success, rejected, not sent or uncertain. The
 * verifyAction() tests check the reads that come before a write: the viewer, the pull request and,
 * for a rerun, the workflow run, each compared with what the caller expects. Tests that change
 * pull_ or run_ call answerPull() and answerRun() afterwards to register the changed answers.
 */
#include "gateway/PullActions.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>
#include <functional>
#include <memory>
#include <string>

#include "cli/CLIRequestFailure.h"
#include "gateway/FakeWire.h"
#include "gateway/GitHubGateway.h"
#include "gateway/SubmissionFailure.h"
#include "support/RunAwaitable.h"
#include "wire/Failure.h"

namespace zarvopr {
namespace {

namespace js = boost::json;
using testing::FakeWire;
using Kind = SubmissionFailure::Kind;

// Shared by the pull request's head and the run's head_sha, so a rerun matches the pull request
// until a test changes one of them.
const std::string kHead = "0123456789abcdef0123456789abcdef01234567";
constexpr const char* kViewer = "U_viewer";
constexpr const char* kPullRoute = "/repos/octo-org/api/pulls/42";
constexpr const char* kRunRoute = "/repos/octo-org/api/actions/runs/7";

// An open pull request written by kViewer, which is what closing needs. Each call parses a new
// object, so a test can change its copy without touching another's.
js::object pullAnswer() {
  return js::parse(R"({"number": 42, "title": "Add cache", "state": "open", "draft": false,
    "node_id": "PR_42", "user": {"login": "octocat", "node_id": "U_viewer"},
    "head": {"sha": ")" +
                   kHead + R"(", "ref": "feature"}, "requested_reviewers": []})")
      .as_object();
}

// A completed, failed run on kHead, which a rerun accepts. Its full_name differs in case from the
// fixture's octo-org/api, so the tests that accept this run also show that repository names are
// compared without regard to case.
js::object runAnswer() {
  return js::parse(R"({"id": 7, "head_sha": ")" + kHead + R"(", "status": "completed",
    "conclusion": "failure", "repository": {"full_name": "Octo-Org/API"}})")
      .as_object();
}

PullAction comment(std::string text) { return {PullAction::Comment{std::move(text)}}; }
PullAction rerun(int64_t id) { return {PullAction::RerunFailedJobs{id}}; }
PullAction closing() { return {PullAction::Close{}}; }
PullAction rerequest(std::vector<std::string> users, std::vector<std::string> teams) {
  return {PullAction::RerequestReviews{std::move(users), std::move(teams)}};
}

class PullActionsTest : public ::testing::Test {
 protected:
  // Registers just the reads that verifyAction() makes. The tests that expect a write to go out
  // use a wire of their own, so a write on this one has no answer prepared.
  void SetUp() override {
    wire_->on("GET", "/user",
              FakeWire::json(js::parse(R"({"login": "octocat", "node_id": "U_viewer"})")));
    wire_->on("GET", kPullRoute, FakeWire::json(pull_));
    wire_->on("GET", kRunRoute, FakeWire::json(run_));
  }
  // The tests rely on a later on() for the same route replacing the earlier answer.
  void answerPull() { wire_->on("GET", kPullRoute, FakeWire::json(pull_)); }
  void answerRun() { wire_->on("GET", kRunRoute, FakeWire::json(run_)); }

  GitHubPull verify(const PullAction& action, std::string pullID = "PR_42", int64_t number = 42) {
    return testing::runAwaitable(
        io_, gateway_.verifyAction(repository_, number, std::move(pullID), kViewer, action));
  }
  // Returns the issue verify() failed with. If nothing is thrown, the test is marked as failed,
  // and busy is returned merely to have a value; no test here expects it.
  BrokerIssue verifyFailure(const PullAction& action, std::string pullID = "PR_42",
                            int64_t number = 42) {
    try {
      verify(action, std::move(pullID), number);
    } catch (const BrokerFailure& failure) {
      return failure.issue();
    }
    ADD_FAILURE() << "verified";
    return BrokerIssue::busy;
  }

  void perform(const PullAction& action, int64_t number = 42) {
    testing::runAwaitable(io_, gateway_.performAction(action, repository_, number, kViewer));
  }
  // The failure of performAction, or nullopt when it succeeded.
  std::optional<std::pair<Kind, BrokerIssue>> outcome(const PullAction& action,
                                                      int64_t number = 42) {
    // Just SubmissionFailure is turned into a value. An exception of another type leaves this
    // function and fails the test, so performAction() is also held to the type it throws.
    try {
      perform(action, number);
    } catch (const SubmissionFailure& failure) {
      return std::pair{failure.kind(), failure.issue()};
    }
    return std::nullopt;
  }
  // Counts every request that is not a GET; the comparison adds 0 or 1.
  size_t writes() const {
    size_t count = 0;
    for (const auto& request : wire_->requests()) count += request.method != "GET";
    return count;
  }

  // Members are initialised in this order and gateway_ is built from wire_, so wire_ has to stay
  // above it. The wire is shared, which lets a test change its answers after the gateway was
  // built.
  boost::asio::io_context io_;
  std::shared_ptr<FakeWire> wire_ = std::make_shared<FakeWire>();
  GitHubGateway gateway_{wire_};
  RepositoryName repository_ = RepositoryName::canonical("octo-org/api");
  js::object pull_ = pullAnswer();
  js::object run_ = runAnswer();
};

TEST_F(PullActionsTest, EachActionSendsExactlyItsWrite) {
  struct Case {
    PullAction action;
    std::string method;
    std::string route;
    std::string body;
    FakeWire::Answer answer;
  };
  // A close is confirmed by the pull request in the answer, so that must carry number 42 and the
  // state closed. WriteOutcomes covers answers where either differs.
  js::object closed = pullAnswer();
  closed["state"] = "closed";
  // For a review request or a rerun, status 201 is confirmation enough: the bodies "not json" and
  // "" still count as success. Comments and closes have their bodies read. An empty reviewer list
  // is sent as [] and not left out, as the second review request shows.
  const Case cases[] = {
      {comment("Looks \"good\""), "POST", "/repos/octo-org/api/issues/42/comments",
       R"({"body":"Looks \"good\""})",
       FakeWire::json(
           js::parse(R"({"id": 1, "user": {"login": "octocat", "node_id": "U_viewer"}})"), 201)},
      {rerequest({"alice", "bob"}, {"core"}),
       "POST",
       "/repos/octo-org/api/pulls/42/requested_reviewers",
       R"({"reviewers":["alice","bob"],"team_reviewers":["core"]})",
       {201, "{}", false, nullptr}},
      {rerequest({}, {"core"}),
       "POST",
       "/repos/octo-org/api/pulls/42/requested_reviewers",
       R"({"reviewers":[],"team_reviewers":["core"]})",
       {201, "not json", false, nullptr}},
      {rerun(7),
       "POST",
       "/repos/octo-org/api/actions/runs/7/rerun-failed-jobs",
       "{}",
       {201, "", false, nullptr}},
      {closing(), "PATCH", kPullRoute, R"({"state":"closed"})", FakeWire::json(closed)},
  };
  // Each case gets a wire that knows one route, so a request count of 1 also shows that
  // performAction() does no reading of its own around the write.
  for (const auto& c : cases) {
    auto fresh = std::make_shared<FakeWire>();
    fresh->on(c.method, c.route, c.answer);
    const GitHubGateway gateway(fresh);
    EXPECT_NO_THROW(
        testing::runAwaitable(io_, gateway.performAction(c.action, repository_, 42, kViewer)))
        << c.route;
    const auto requests = fresh->requests();
    // This and the body check below are assertions, since the lines after them index and
    // dereference what they have checked.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, c.method);
    EXPECT_EQ(requests[0].route, c.route);
    EXPECT_EQ(requests[0].effect, CLIAPIRequest::Effect::approval);
    ASSERT_TRUE(requests[0].body);
    EXPECT_EQ(*requests[0].body, c.body);
  }
}

TEST_F(PullActionsTest, WriteOutcomes) {
  using Answer = FakeWire::Answer;
  // The author of a new comment is recognised by node_id. An answer with the right login but no
  // node_id is therefore as uncertain as one from another user.
  const std::string ownComment = R"({"user": {"login": "octocat", "node_id": "U_viewer"}})";
  const std::string otherComment = R"({"user": {"login": "mallory", "node_id": "U_other"}})";
  js::object stillOpen = pullAnswer();
  js::object otherNumber = pullAnswer();
  // State closed but number 41: the close looks done, yet for a pull request other than 42, so it
  // confirms nothing.
  otherNumber["state"] = "closed";
  otherNumber["number"] = 41;
  struct Case {
    PullAction action;
    Answer answer;
    std::optional<std::pair<Kind, BrokerIssue>> expected;
  };
  // An uncertain outcome carries the same issue whatever caused it; even a cliTimedOut from the
  // wire is replaced by uncertainSubmission. The other two kinds keep a specific issue.
  const auto uncertain = std::pair{Kind::uncertain, BrokerIssue::uncertainSubmission};
  const auto rejected = [](BrokerIssue issue) { return std::pair{Kind::rejected, issue}; };
  const auto notSent = [](BrokerIssue issue) { return std::pair{Kind::notSent, issue}; };
  // Uncertain is the outcome whenever the write may have taken effect. Statuses 401, 403, 404,
  // 410, 422 and 429 count as a refusal, but 400, 409 and 502 do not. The third field of an answer
  // turns a 403 from accessDenied into throttled. Of the wire's own failures, just the one marked
  // notDispatched becomes notSent; an unknown delivery, a BrokerFailure without delivery
  // information and a Cancelled are all uncertain.
  const Case cases[] = {
      {comment("hi"), {201, ownComment, false, nullptr}, std::nullopt},
      {comment("hi"), {201, otherComment, false, nullptr}, uncertain},
      {comment("hi"), {201, R"({"user": {"login": "octocat"}})", false, nullptr}, uncertain},
      {comment("hi"), {201, "<html>", false, nullptr}, uncertain},
      {closing(), FakeWire::json(stillOpen), uncertain},
      {closing(), FakeWire::json(otherNumber), uncertain},
      {closing(), {502, "", false, nullptr}, uncertain},
      {closing(), {400, "", false, nullptr}, uncertain},
      {closing(), {409, "", false, nullptr}, uncertain},
      {rerun(7),
       {422, R"({"message": "Validation Failed"})", false, nullptr},
       rejected(BrokerIssue::accessDenied)},
      {rerun(7), {404, "", false, nullptr}, rejected(BrokerIssue::accessDenied)},
      {rerun(7), {410, "", false, nullptr}, rejected(BrokerIssue::accessDenied)},
      {rerun(7), {401, "", false, nullptr}, rejected(BrokerIssue::cliNotAuthenticated)},
      {rerun(7), {403, "", false, nullptr}, rejected(BrokerIssue::accessDenied)},
      {rerun(7), {403, "", true, nullptr}, rejected(BrokerIssue::throttled)},
      {rerun(7), {429, "", false, nullptr}, rejected(BrokerIssue::throttled)},
      {rerun(7),
       FakeWire::failing(
           CLIRequestFailure(BrokerIssue::throttled, CLIRequestFailure::Delivery::notDispatched)),
       notSent(BrokerIssue::throttled)},
      {rerun(7),
       FakeWire::failing(
           CLIRequestFailure(BrokerIssue::cliTimedOut, CLIRequestFailure::Delivery::unknown)),
       uncertain},
      {rerun(7), FakeWire::failing(BrokerFailure(BrokerIssue::cliTimedOut)), uncertain},
      {rerun(7), FakeWire::failing(Cancelled()), uncertain},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    auto fresh = std::make_shared<FakeWire>();
    // The three write routes share the case's answer, so a case need not name a route: its action
    // decides which one is used.
    fresh->on("POST", "/repos/octo-org/api/issues/42/comments", c.answer);
    fresh->on("PATCH", kPullRoute, c.answer);
    fresh->on("POST", "/repos/octo-org/api/actions/runs/7/rerun-failed-jobs", c.answer);
    const GitHubGateway gateway(fresh);
    std::optional<std::pair<Kind, BrokerIssue>> got;
    try {
      testing::runAwaitable(io_, gateway.performAction(c.action, repository_, 42, kViewer));
    } catch (const SubmissionFailure& failure) {
      got = std::pair{failure.kind(), failure.issue()};
    }
    EXPECT_EQ(got, c.expected) << "case " << i;
  }
}

// A blank comment, run 0, a review request naming nobody and pull request number 0 are each
// refused before a request is made. The refusal is a SubmissionFailure of kind notSent, so callers
// can tell that nothing reached GitHub.
TEST_F(PullActionsTest, InvalidWritesAreNotSent) {
  const auto notSent = std::pair{Kind::notSent, BrokerIssue::responseInvalid};
  EXPECT_EQ(outcome(comment(" \n ")), notSent);
  EXPECT_EQ(outcome(rerun(0)), notSent);
  EXPECT_EQ(outcome(rerequest({}, {})), notSent);
  EXPECT_EQ(outcome(closing(), 0), notSent);
  EXPECT_TRUE(wire_->requests().empty());
}

TEST_F(PullActionsTest, CancelledTaskSendsNothing) {
  boost::asio::cancellation_signal signal;
  const PullAction action = closing();
  // The task is cancelled once it runs, before the write is built; like the
  // session's tasks it observes cancellation itself.
  auto task = [&]() -> boost::asio::awaitable<void> {
    // By default a cancelled Asio coroutine throws at its next co_await, which here would be
    // before performAction() starts. With that turned off, performAction() meets the cancellation
    // itself and must report it as notSent.
    co_await boost::asio::this_coro::throw_if_cancelled(false);
    // Coroutines started with co_spawn react to terminal cancellation by default; the weaker types
    // would need to be enabled first.
    signal.emit(boost::asio::cancellation_type::terminal);
    co_await gateway_.performAction(action, repository_, 42, kViewer);
  };
  auto future = boost::asio::co_spawn(
      io_, task(), boost::asio::bind_cancellation_slot(signal.slot(), boost::asio::use_future));
  // Runs until the coroutine has ended, so the future is ready and get() rethrows its failure
  // without waiting. The coroutine uses task's captures, so task has to live until then.
  io_.run();
  try {
    future.get();
    ADD_FAILURE() << "sent";
  } catch (const SubmissionFailure& failure) {
    EXPECT_EQ(failure.kind(), Kind::notSent);
    EXPECT_EQ(failure.issue(), BrokerIssue::transportUnavailable);
  }
  EXPECT_TRUE(wire_->requests().empty());
}

TEST_F(PullActionsTest, VerifyReturnsThePullRequestAsRead) {
  const GitHubPull pull = verify(rerun(7));
  EXPECT_EQ(pull.number, 42);
  EXPECT_EQ(pull.head.sha, kHead);
  std::vector<std::string> routes;
  for (const auto& request : wire_->requests()) routes.push_back(request.route);
  // The order matters: the account is settled before the pull request is read, and the run comes
  // last because it is compared with the pull request's head.
  EXPECT_EQ(routes, (std::vector<std::string>{"/user", kPullRoute, kRunRoute}));
  EXPECT_EQ(writes(), 0u);
}

TEST_F(PullActionsTest, VerifyRefusesWhatNoLongerMatches) {
  using Change = std::function<void(js::object & pull, js::object & run)>;
  struct Case {
    const char* name;
    PullAction action;
    Change change;
    std::optional<BrokerIssue> expected;
  };
  // Each case changes otherwise matching answers. Author and open state matter for closing and for
  // review requests, while a comment on another's closed pull request passes. A missing author
  // node_id counts as another author. The pull request's own node_id tells a reused number apart,
  // and if it is absent the result is revisionChanged, not responseInvalid. A missing head or run
  // repository, by contrast, makes the answer undecodable. A rerun needs a completed run that did
  // not succeed: timed_out passes, success does not.
  const Case cases[] = {
      {"close another's", closing(),
       [](js::object& pull, js::object&) { pull["user"].as_object()["node_id"] = "U_other"; },
       BrokerIssue::accessDenied},
      {"comment on another's closed", comment("hi"),
       [](js::object& pull, js::object&) {
         pull["user"].as_object()["node_id"] = "U_other";
         pull["state"] = "closed";
       },
       std::nullopt},
      {"author without node id", rerequest({"alice"}, {}),
       [](js::object& pull, js::object&) { pull["user"].as_object().erase("node_id"); },
       BrokerIssue::accessDenied},
      {"close closed", closing(), [](js::object& pull, js::object&) { pull["state"] = "closed"; },
       BrokerIssue::closedPullRequest},
      {"rerequest closed", rerequest({"alice"}, {}),
       [](js::object& pull, js::object&) { pull["state"] = "closed"; },
       BrokerIssue::closedPullRequest},
      {"number reused", comment("hi"),
       [](js::object& pull, js::object&) { pull["node_id"] = "PR_other"; },
       BrokerIssue::revisionChanged},
      {"no node id", comment("hi"), [](js::object& pull, js::object&) { pull.erase("node_id"); },
       BrokerIssue::revisionChanged},
      {"other number", comment("hi"), [](js::object& pull, js::object&) { pull["number"] = 43; },
       BrokerIssue::revisionChanged},
      {"upper-case head", comment("hi"),
       [](js::object& pull, js::object&) {
         // The digits are the same as in kHead, but upper case makes the hash malformed; it is not
         // folded and then compared.
         pull["head"].as_object()["sha"] = "0123456789ABCDEF0123456789abcdef01234567";
       },
       BrokerIssue::responseInvalid},
      {"undecodable pull", comment("hi"), [](js::object& pull, js::object&) { pull.erase("head"); },
       BrokerIssue::responseInvalid},
      {"run of another head", rerun(7),
       [](js::object&, js::object& run) { run["head_sha"] = std::string(40, 'f'); },
       BrokerIssue::revisionChanged},
      {"run of another repository", rerun(7),
       [](js::object&, js::object& run) {
         run["repository"].as_object()["full_name"] = "octo-org/web";
       },
       BrokerIssue::revisionChanged},
      {"other run", rerun(7), [](js::object&, js::object& run) { run["id"] = 8; },
       BrokerIssue::revisionChanged},
      {"run in progress", rerun(7),
       [](js::object&, js::object& run) {
         run["status"] = "in_progress";
         run["conclusion"] = nullptr;
       },
       BrokerIssue::githubInvalidRequest},
      {"run succeeded", rerun(7),
       [](js::object&, js::object& run) { run["conclusion"] = "success"; },
       BrokerIssue::githubInvalidRequest},
      {"run timed out", rerun(7),
       [](js::object&, js::object& run) { run["conclusion"] = "timed_out"; }, std::nullopt},
      {"run undecodable", rerun(7), [](js::object&, js::object& run) { run.erase("repository"); },
       BrokerIssue::responseInvalid},
  };
  for (const auto& c : cases) {
    // Both objects start afresh, or one case's change would carry over into the next.
    pull_ = pullAnswer();
    run_ = runAnswer();
    c.change(pull_, run_);
    answerPull();
    answerRun();
    std::optional<BrokerIssue> got;
    try {
      verify(c.action);
    } catch (const BrokerFailure& failure) {
      got = failure.issue();
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
  // Covers the accepted cases too: verifying never writes, even when the action may go ahead.
  EXPECT_EQ(writes(), 0u);
}

TEST_F(PullActionsTest, VerifyChecksIdentityFirst) {
  // The space makes the id malformed. This and number 0 are refused before the first request,
  // which the empty request list confirms.
  EXPECT_EQ(verifyFailure(closing(), "PR 42"), BrokerIssue::responseInvalid);
  EXPECT_EQ(verifyFailure(closing(), "PR_42", 0), BrokerIssue::responseInvalid);
  EXPECT_TRUE(wire_->requests().empty());
  wire_->on("GET", "/user",
            FakeWire::json(js::parse(R"({"login": "hubot", "node_id": "U_hubot"})")));
  // The wire now answers as U_hubot while verify() still expects kViewer. The single request shows
  // that the pull request is not read once the accounts differ.
  EXPECT_EQ(verifyFailure(closing()), BrokerIssue::differentAccounts);
  EXPECT_EQ(wire_->requests().size(), 1u);
}

}  // namespace
}  // namespace zarvopr
