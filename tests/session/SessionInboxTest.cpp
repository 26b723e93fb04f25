#include <gtest/gtest.h>

#include "SessionFixture.h"
#include "wire/FailureRecords.h"

namespace zarvopr::testing {
namespace {

class SessionInboxTest : public SessionTest {
 protected:
  size_t inboxQueries() const { return gh_->count("POST", "/graphql"); }

  // Holds the first inbox query only, so a later load runs through.
  std::shared_ptr<Gate> holdFirstInboxQuery() {
    auto seen = std::make_shared<int>(0);
    return gh_->pause([seen](const FakeGH::Request& request) {
      return request.operation == "GHZarvoInbox" && (*seen)++ == 0;
    });
  }
};

TEST_F(SessionInboxTest, ALoadAnswersThePageAndRecordsItsTickets) {
  auto page = loadPage();

  EXPECT_EQ(page.backend, "gh-cli-v6");
  EXPECT_EQ(page.account, kLogin);
  EXPECT_EQ(page.accountID, kAccountID);
  EXPECT_TRUE(page.repositories.empty());
  EXPECT_EQ(page.fetchedAt, clock_->now());
  EXPECT_FALSE(page.limit);
  ASSERT_EQ(page.rows.size(), 1u);
  EXPECT_EQ(page.rows[0].accountID, kAccountID);
  EXPECT_EQ(session().selectedLogin(), kLogin);
  EXPECT_EQ(session().selectedAccountID(), kAccountID);
  EXPECT_FALSE(session().isLoading());
  // The ticket lives exactly as long as its page: 300 s from fetchedAt.
  const auto& row = page.rows[0];
  EXPECT_NO_THROW(session().tickets().redeem(ticket(page), row.revision, page.fetchedAt + 299.9));
  EXPECT_THROW(session().tickets().redeem(ticket(page), row.revision, page.fetchedAt + 300),
               BrokerFailure);
  EXPECT_EQ(gh_->boundLogins(), std::vector<std::string>{kLogin});
}

TEST_F(SessionInboxTest, RefreshSpacing) {
  struct Case {
    double after;
    std::optional<BrokerIssue> second;
  };
  const Case cases[] = {
      {5, BrokerIssue::refreshTooSoon}, {9.999, BrokerIssue::refreshTooSoon}, {10, std::nullopt}};
  for (const auto& each : cases) {
    SCOPED_TRACE(each.after);
    clock_->advance(3600);
    loadPage();
    auto queries = inboxQueries();
    clock_->advance(each.after);
    auto second = start(load());
    finish(second);
    EXPECT_EQ(issueOf(second), each.second);
    EXPECT_EQ(inboxQueries(), queries + (each.second ? 0 : 1));
  }
}

TEST_F(SessionInboxTest, AFailedLoadStillPushesTheNextRefreshBack) {
  gh_->onGraphQL("GHZarvoInbox", [](const FakeGH::Request&) {
    return FakeGH::Reply::text(502, R"({"message":"bad gateway"})");
  });
  EXPECT_EQ(failure(load()), BrokerIssue::offline);
  clock_->advance(5);
  EXPECT_EQ(failure(load()), BrokerIssue::refreshTooSoon);
}

TEST_F(SessionInboxTest, ANewerLoadSupersedesTheOlderOne) {
  struct Case {
    const char* name;
    std::optional<std::string> login;
    std::optional<std::string> accountID;
    double after;
  };
  const Case cases[] = {
      {"same identity, 10 s later", std::nullopt, std::nullopt, 10},
      {"another identity at once", std::string("hubber"), std::string(kHubberID), 0}};
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    clock_->advance(3600);
    auto gate = holdFirstInboxQuery();
    auto first = start(session().loadInbox(std::string(kLogin), std::string(kAccountID), false));
    runUntil([&] { return gate->waiting() == 1; });
    ASSERT_EQ(gate->waiting(), 1u);
    EXPECT_TRUE(session().isLoading());

    clock_->advance(each.after);
    auto second = start(session().loadInbox(each.login, each.accountID, false));
    finish(second);
    finish(first);

    EXPECT_FALSE(second->error);
    EXPECT_TRUE(isCancelled(first->error));
    EXPECT_FALSE(session().isLoading());
    EXPECT_EQ(session().tickets().size(), 1u);
    gate->release();
  }
}

TEST_F(SessionInboxTest, CancellingTheWaiterStopsItsLoad) {
  auto gate = holdFirstInboxQuery();
  auto call = start(load());
  runUntil([&] { return gate->waiting() == 1; });

  cancel(call);
  finish(call);

  EXPECT_TRUE(isCancelled(call->error));
  EXPECT_EQ(gate->waiting(), 0u);
  EXPECT_FALSE(session().isLoading());
  EXPECT_TRUE(session().tickets().empty());
}

// A load in flight records nothing once the snapshot has ended for everyone
// (another identity, other repositories); a client leaving does not stop it,
// not even the one whose snapshot the load is about to replace.
TEST_F(SessionInboxTest, OnlyAnEndForEveryoneFailsTheLoadInFlight) {
  constexpr ReviewSession::ConnectionID kEarlier = 5;
  constexpr ReviewSession::ConnectionID kLoading = 6;
  struct Case {
    const char* name;
    std::function<void(ReviewSession&)> meanwhile;
    std::optional<BrokerIssue> issue;
  };
  const Case cases[] = {
      {"another client leaves", [](ReviewSession& s) { s.connectionEnded(7); }, std::nullopt},
      {"the client of the earlier snapshot leaves",
       [](ReviewSession& s) { s.connectionEnded(kEarlier); }, std::nullopt},
      {"the snapshot ends for everyone", [](ReviewSession& s) { s.invalidateSnapshot(); },
       BrokerIssue::locked},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    clock_->advance(10);
    run(session().loadInbox(std::nullopt, std::nullopt, false, kEarlier));
    clock_->advance(10);
    auto gate = holdFirstInboxQuery();
    auto call = start(session().loadInbox(std::nullopt, std::nullopt, false, kLoading));
    runUntil([&] { return gate->waiting() == 1; });
    ASSERT_EQ(gate->waiting(), 1u);

    onStrand([&] { each.meanwhile(session()); });
    gate->release();
    finish(call);

    EXPECT_EQ(issueOf(call), each.issue);
    EXPECT_EQ(session().tickets().empty(), each.issue.has_value());
  }
}

TEST_F(SessionInboxTest, AccountOperationsAreBusyWhileALoadRuns) {
  auto gate = holdFirstInboxQuery();
  auto call = start(load());
  runUntil([&] { return gate->waiting() == 1; });

  EXPECT_EQ(failure(session().availableAccounts()), BrokerIssue::busy);
  EXPECT_EQ(failure(session().connectionInfo()), BrokerIssue::busy);
  EXPECT_EQ(failure(session().selectAccount("hubber", std::nullopt)), BrokerIssue::busy);
  EXPECT_EQ(failure(session().setRepositories({}, std::nullopt, std::nullopt)), BrokerIssue::busy);
  // Syntax comes before the busy rule.
  EXPECT_EQ(failure(session().selectAccount("-hubber", std::nullopt)),
            BrokerIssue::responseInvalid);

  gate->release();
  finish(call);
  EXPECT_FALSE(call->error);
  EXPECT_NO_THROW(run(session().availableAccounts()));
}

TEST_F(SessionInboxTest, RateLimitOpensAThrottleWindow) {
  struct Case {
    double notBefore;
    double resumesAfter;
  };
  const Case cases[] = {{30, 120}, {7200, 3600}};
  for (const auto& each : cases) {
    SCOPED_TRACE(each.notBefore);
    clock_->advance(7200);
    auto started = clock_->now();
    gh_->onGraphQL("GHZarvoInbox", [this, each, started](const FakeGH::Request&) {
      std::lock_guard guard(session().budget()->lock);
      session().budget()->value.notBefore = started + each.notBefore;
      return FakeGH::Reply::text(429, R"({"message":"rate limited"})");
    });
    auto call = start(load());
    finish(call);
    auto throttle = thrown<ThrottleFailure>(call->error);
    ASSERT_TRUE(throttle);
    EXPECT_EQ(throttle->resumesAt, started + each.resumesAfter);
    EXPECT_EQ(session().throttledUntil(), started + each.resumesAfter);

    // Inside the window: answered at once, nothing sent.
    auto requests = gh_->requests().size();
    clock_->advance(60);
    auto again = start(load());
    finish(again);
    EXPECT_EQ(thrown<ThrottleFailure>(again->error), throttle);
    EXPECT_EQ(gh_->requests().size(), requests);
  }
}

TEST_F(SessionInboxTest, TheClosedGateOfTheWireCountsAsARateLimit) {
  {
    std::lock_guard guard(session().budget()->lock);
    session().budget()->value.notBefore = clock_->now() + 600;
  }
  auto call = start(load());
  finish(call);

  auto throttle = thrown<ThrottleFailure>(call->error);
  ASSERT_TRUE(throttle);
  EXPECT_EQ(throttle->resumesAt, clock_->now() + 600);
  EXPECT_TRUE(gh_->requests().empty());
}

TEST_F(SessionInboxTest, TheViewerOfTheSelectedLoginMustMatch) {
  run(session().selectAccount(kLogin, std::string(kAccountID)));
  github_.users["octo-cat"].id = "U_somebody_else";
  clock_->advance(10);

  EXPECT_EQ(failure(load()), BrokerIssue::differentAccounts);
}

TEST_F(SessionInboxTest, WithoutAnyActiveAccountTheLoadIsNotAuthenticated) {
  gh_->setAccounts(GitHubAccountChoices{std::string(kBackend), {}, std::nullopt});
  EXPECT_EQ(failure(load()), BrokerIssue::cliNotAuthenticated);
}

}  // namespace
}  // namespace zarvopr::testing
