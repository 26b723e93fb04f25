#include <gtest/gtest.h>

#include "SessionFixture.h"
#include "wire/FailureRecords.h"

namespace zarvopr::testing {
namespace {

class SessionPullsTest : public SessionTest {
 protected:
  static PullAction comment(std::string text) { return PullAction{PullAction::Comment{text}}; }

  boost::asio::awaitable<void> act(PullAction action, std::string repository = "octo-org/api",
                                   std::string pullID = "PR_42") {
    return session().pullAction(std::move(action), std::move(repository), 42, std::move(pullID),
                                std::string(kLogin), std::string(kAccountID));
  }
  boost::asio::awaitable<PullDetail> detail(std::string repository = "octo-org/api") {
    return session().pullDetail(std::move(repository), 42, "PR_42", std::string(kLogin),
                                std::string(kAccountID));
  }
  size_t comments() const { return gh_->count("POST", "/repos/octo-org/api/issues/42/comments"); }
  size_t detailQueries() const {
    size_t found = 0;
    for (const auto& request : gh_->requests()) found += request.operation == "GHZarvoPull";
    return found;
  }
  size_t writes() const {
    size_t found = 0;
    for (const auto& request : gh_->requests())
      found += request.method != "GET" && request.operation.empty();
    return found;
  }
};

TEST_F(SessionPullsTest, ACommentIsSentOnceForAnyRepositoryWhenNoneIsFollowed) {
  run(act(comment("Thanks, merging after CI"), " Octo-Org/API"));

  ASSERT_EQ(comments(), 1u);
  auto requests = gh_->requests();
  auto sent = std::find_if(requests.begin(), requests.end(),
                           [](const auto& request) { return request.method == "POST"; });
  EXPECT_EQ(sent->json(), (boost::json::value{{"body", "Thanks, merging after CI"}}));
  EXPECT_EQ(sent->account, kLogin);
}

// The largest comment the records allow reaches GitHub whole.
TEST_F(SessionPullsTest, ACommentAtTheBodyLimitIsSent) {
  std::string text;
  for (int i = 0; i < 60000; ++i) text += "\U0001F600";
  run(act(comment(text)));

  ASSERT_EQ(comments(), 1u);
  auto requests = gh_->requests();
  auto sent = std::find_if(requests.begin(), requests.end(),
                           [](const auto& request) { return request.method == "POST"; });
  EXPECT_EQ(sent->json().at("body").as_string(), text);
}

TEST_F(SessionPullsTest, RefusedActionsSendNothing) {
  storage().saveRepositories({RepositoryName::canonical("octo-org/api")});
  struct Case {
    const char* name;
    PullAction action;
    std::string repository;
    std::string pullID;
    BrokerIssue issue;
  };
  const Case cases[] = {
      {"blank comment", comment(" \n "), "octo-org/api", "PR_42", BrokerIssue::responseInvalid},
      {"comment of 60001 characters", comment(std::string(60001, 'x')), "octo-org/api", "PR_42",
       BrokerIssue::responseInvalid},
      {"comment that JSON writes in more than 256 KiB", comment(std::string(45000, '\x01')),
       "octo-org/api", "PR_42", BrokerIssue::responseInvalid},
      {"no reviewers", PullAction{PullAction::RerequestReviews{}}, "octo-org/api", "PR_42",
       BrokerIssue::responseInvalid},
      {"malformed repository", comment("hi"), "octo-org", "PR_42", BrokerIssue::repositoryInput},
      {"repository not followed", comment("hi"), "octo-org/web", "PR_42",
       BrokerIssue::accessDenied},
      {"another pull request behind the number", comment("hi"), "octo-org/api", "PR_other",
       BrokerIssue::revisionChanged},
      {"closing someone else's pull request", PullAction{PullAction::Close{}}, "octo-org/api",
       "PR_42", BrokerIssue::accessDenied},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    EXPECT_EQ(failure(act(each.action, each.repository, each.pullID)), each.issue);
  }
  EXPECT_EQ(writes(), 0u);
}

TEST_F(SessionPullsTest, TheOutcomeOfAWriteIsReportedAsTheGatewaySawIt) {
  struct Case {
    const char* name;
    FakeGH::Reply reply;
    BrokerIssue issue;
  };
  const Case cases[] = {
      {"gh gave up after it started",
       FakeGH::Reply::failing(BrokerFailure(BrokerIssue::cliTimedOut)),
       BrokerIssue::uncertainSubmission},
      {"answered by another author",
       FakeGH::Reply::json({{"user", {{"login", "mallory"}, {"node_id", "U_mallory"}}}}, 201),
       BrokerIssue::uncertainSubmission},
      {"refused", FakeGH::Reply::text(422, R"({"message":"Validation Failed"})"),
       BrokerIssue::accessDenied},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    gh_->on("POST", "/repos/octo-org/api/issues/42/comments", each.reply);
    EXPECT_EQ(failure(act(comment("hi"))), each.issue);
  }
  // Every failed write leaves the session free for the next one.
  github_.install(*gh_);
  EXPECT_NO_THROW(run(act(comment("hi"))));
}

TEST_F(SessionPullsTest, DetailIsServedDuringALoadButNotDuringARepositoryChange) {
  auto load = gh_->pause(
      [](const FakeGH::Request& request) { return request.operation == "GHZarvoInbox"; });
  auto call = start(this->load());
  runUntil([&] { return load->waiting() == 1; });
  ASSERT_EQ(load->waiting(), 1u);

  // Served: it reaches GitHub (whatever the fake answers).
  EXPECT_NE(failure(detail()), BrokerIssue::busy);
  EXPECT_EQ(detailQueries(), 1u);
  load->release();
  finish(call);

  auto proof = gh_->pause(
      [](const FakeGH::Request& request) { return request.route == "/repos/octo-org/api"; });
  auto change = start(session().setRepositories({"octo-org/api"}, std::nullopt, std::nullopt));
  runUntil([&] { return proof->waiting() == 1; });
  ASSERT_EQ(proof->waiting(), 1u);
  EXPECT_EQ(failure(detail()), BrokerIssue::busy);
  EXPECT_EQ(failure(act(comment("hi"))), BrokerIssue::busy);
  proof->release();
  finish(change);
  EXPECT_FALSE(change->error);
  EXPECT_EQ(detailQueries(), 1u);
}

TEST_F(SessionPullsTest, DetailHonoursTheThrottleWindowAndTheFollowedList) {
  storage().saveRepositories({RepositoryName::canonical("octo-org/web")});
  EXPECT_EQ(failure(detail("octo-org/api")), BrokerIssue::accessDenied);
  EXPECT_EQ(failure(detail("octo-org/")), BrokerIssue::repositoryInput);

  gh_->on("GET", "/repos/octo-org/web/pulls",
          FakeGH::Reply::text(429, R"({"message":"rate limited"})"));
  auto throttled = start(load());
  finish(throttled);
  ASSERT_GT(session().throttledUntil(), clock_->now());
  auto requests = gh_->requests().size();
  auto call = start(detail("octo-org/web"));
  finish(call);

  bool windowed = false;
  try {
    std::rethrow_exception(call->error);
  } catch (const ThrottleFailure& failure) {
    windowed = failure.resumesAt == session().throttledUntil();
  } catch (...) {
  }
  EXPECT_TRUE(windowed);
  EXPECT_EQ(gh_->requests().size(), requests);
  EXPECT_EQ(detailQueries(), 0u);
}

// An action for another identity while an account is being chosen is busy,
// and leaves the identity that is being chosen alone.
TEST_F(SessionPullsTest, AnActionDuringAnAccountChoiceChangesNoIdentity) {
  auto listing = gh_->pauseAccounts();
  auto select = start(session().selectAccount(kLogin, std::nullopt));
  runUntil([&] { return listing->waiting() == 1; });
  ASSERT_EQ(listing->waiting(), 1u);

  EXPECT_EQ(failure(session().pullAction(comment("hi"), "octo-org/api", 42, "PR_42",
                                         std::string("hubber"), std::string(kHubberID))),
            BrokerIssue::busy);
  EXPECT_EQ(session().selectedLogin(), kLogin);
  listing->release();
  finish(select);

  EXPECT_FALSE(select->error);
  EXPECT_EQ(session().selectedLogin(), kLogin);
  EXPECT_EQ(session().selectedAccountID(), kAccountID);
  EXPECT_EQ(writes(), 0u);
}

}  // namespace
}  // namespace zarvopr::testing
