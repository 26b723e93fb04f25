#include <gtest/gtest.h>

#include "SessionFixture.h"

namespace zarvopr::testing {
namespace {

class SessionIdentityTest : public SessionTest {
 protected:
  struct Interleaved {
    std::shared_ptr<Call<PullDetail>> detail;
    InboxPage page;
  };
  // A detail request waits at `gate`; meanwhile another client loads as
  // hubber. Then the detail request goes on to its end.
  Interleaved detailWhileHubberLoads(const std::shared_ptr<Gate>& gate,
                                     std::optional<std::string> login,
                                     std::optional<std::string> accountID) {
    Interleaved out;
    out.detail = start(session().pullDetail("octo-org/api", 42, "PR_42", login, accountID));
    runUntil([&] { return gate->waiting() == 1; });
    EXPECT_EQ(gate->waiting(), 1u);
    out.page = run(session().loadInbox(std::string("hubber"), std::string(kHubberID), false));
    gate->release();
    finish(out.detail);
    return out;
  }
};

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

  auto page = run(session().loadInbox(std::string("hubber"), std::string(kHubberID), false));

  EXPECT_NE(session().snapshotEpoch(), epoch);
  EXPECT_EQ(page.account, "hubber");
  EXPECT_EQ(page.accountID, kHubberID);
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

// A call without an identity waits for gh's account list; another client
// adopts its identity meanwhile. The call then works as that identity instead
// of pairing gh's active login with the other client's account id.
TEST_F(SessionIdentityTest, AnIdentityAdoptedWhileGhListsAccountsIsKept) {
  auto [detail, page] = detailWhileHubberLoads(gh_->pauseAccounts(), std::nullopt, std::nullopt);

  EXPECT_NE(issueOf(detail), BrokerIssue::differentAccounts);
  EXPECT_EQ(session().selectedLogin(), "hubber");
  EXPECT_EQ(session().selectedAccountID(), kHubberID);
  EXPECT_EQ(gh_->boundLogins(), (std::vector<std::string>{"hubber", "hubber"}));
  EXPECT_NO_THROW(session().tickets().redeem(ticket(page), page.rows[0].revision, clock_->now()));
}

// gh's credential for one login answers as another account, and the selection
// moves to that account while the viewer query runs: the credential must not
// be taken for the new selection's.
TEST_F(SessionIdentityTest, ACredentialIsCheckedAgainstTheLoginItWasBoundFor) {
  github_.users["octo-cat"] = {"hubber", kHubberID};
  auto seen = std::make_shared<int>(0);
  auto viewer = gh_->pause([seen](const FakeGH::Request& request) {
    return request.path() == "/user" && (*seen)++ == 0;
  });
  auto [detail, page] =
      detailWhileHubberLoads(viewer, std::string(kLogin), std::string(kAccountID));

  EXPECT_EQ(issueOf(detail), BrokerIssue::differentAccounts);
  for (const auto& request : gh_->requests()) {
    EXPECT_NE(request.operation, "GHZarvoPull")
        << "sent with the credential of " << request.account;
  }
  // The new selection's own snapshot was not the stale call's to end.
  EXPECT_EQ(session().selectedAccountID(), kHubberID);
  EXPECT_NO_THROW(session().tickets().redeem(ticket(page), page.rows[0].revision, clock_->now()));
}

}  // namespace
}  // namespace zarvopr::testing
