#include <gtest/gtest.h>

#include "SessionFixture.h"

namespace zarvopr::testing {
namespace {

class SessionIdentityTest : public SessionTest {};

TEST_F(SessionIdentityTest, TheSameLoginInOtherCaseKeepsTheSnapshotAndTheSpacing) {
  auto page = run(session().loadInbox(std::string(kLogin), std::string(kAccountID), false));
  auto epoch = session().snapshotEpoch();
  clock_->advance(5);

  auto issue =
      failure(session().loadInbox(std::string("OCTO-cat"), std::string(kAccountID), false));

  EXPECT_EQ(issue, BrokerIssue::refreshTooSoon);
  EXPECT_EQ(session().snapshotEpoch(), epoch);
  EXPECT_EQ(session().selectedLogin(), kLogin);
  EXPECT_NO_THROW(session().tickets().redeem(ticket(page), page.rows[0].revision, clock_->now()));
}

TEST_F(SessionIdentityTest, AnotherIdentityEndsTheSnapshotAndLiftsTheSpacing) {
  run(session().loadInbox(std::string(kLogin), std::string(kAccountID), false));
  auto epoch = session().snapshotEpoch();
  clock_->advance(5);

  auto page = run(session().loadInbox(std::string("hubber"), std::string("U_hub"), false));

  EXPECT_NE(session().snapshotEpoch(), epoch);
  EXPECT_EQ(page.account, "hubber");
  EXPECT_EQ(page.accountID, "U_hub");
  EXPECT_EQ(session().selectedLogin(), "hubber");
}

TEST_F(SessionIdentityTest, MalformedIdentitiesAreRefusedBeforeAnythingRuns) {
  struct Case {
    const char* name;
    std::optional<std::string> login;
    std::optional<std::string> accountID;
  };
  const Case cases[] = {
      {"login of 101 characters", std::string(101, 'a'), std::string(kAccountID)},
      {"leading hyphen", std::string("-octo"), std::string(kAccountID)},
      {"underscore in login", std::string("octo_cat"), std::string(kAccountID)},
      {"account id with a space", std::string(kLogin), std::string("U octo")},
      {"account id of 201 bytes", std::string(kLogin), std::string(201, 'U')},
      {"empty account id", std::string(kLogin), std::string()},
      {"login without account id", std::string(kLogin), std::nullopt},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    auto epoch = session().snapshotEpoch();
    EXPECT_EQ(failure(session().loadInbox(each.login, each.accountID, false)),
              BrokerIssue::responseInvalid);
    EXPECT_EQ(session().snapshotEpoch(), epoch);
    EXPECT_FALSE(session().selectedLogin());
  }
  EXPECT_TRUE(gh_->requests().empty());
}

TEST_F(SessionIdentityTest, A100CharacterLoginIsAccepted) {
  std::string login(100, 'z');
  github_.users[login] = {login, "U_long"};
  gh_->setAccounts(GitHubAccountChoices{std::string(kBackend), {login}, login});

  auto page = run(session().loadInbox(login, std::string("U_long"), false));

  EXPECT_EQ(page.account, login);
}

TEST_F(SessionIdentityTest, InvalidateSnapshotEmptiesTicketsButKeepsTheThrottleWindow) {
  loadPage();
  ASSERT_FALSE(session().tickets().empty());
  {
    std::lock_guard guard(session().budget()->lock);
    session().budget()->value.notBefore = clock_->now() + 30;
  }
  gh_->onGraphQL("GHZarvoInbox", [](const FakeGH::Request&) {
    return FakeGH::Reply::text(429, R"({"message":"slow down"})");
  });
  clock_->advance(10);
  failure(load());
  auto throttledUntil = session().throttledUntil();
  auto epoch = session().snapshotEpoch();

  onStrand([this] { session().invalidateSnapshot(); });

  EXPECT_TRUE(session().tickets().empty());
  EXPECT_NE(session().snapshotEpoch(), epoch);
  EXPECT_EQ(session().throttledUntil(), throttledUntil);
  EXPECT_GT(throttledUntil, clock_->now());
}

}  // namespace
}  // namespace zarvopr::testing
