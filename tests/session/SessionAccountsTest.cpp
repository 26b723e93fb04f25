#include <gtest/gtest.h>

#include "SessionFixture.h"
#include "wire/FailureRecords.h"

namespace zarvopr::testing {
namespace {

class SessionAccountsTest : public SessionTest {};

TEST_F(SessionAccountsTest, AvailableAccountsListsWhatGhKnows) {
  auto choices = run(session().availableAccounts());

  EXPECT_EQ(choices.logins, (std::vector<std::string>{kLogin, "hubber"}));
  EXPECT_EQ(choices.active, kLogin);
  EXPECT_TRUE(gh_->requests().empty());
}

TEST_F(SessionAccountsTest, AClosedRateLimitGateRefusesTheListing) {
  {
    std::lock_guard guard(session().budget()->lock);
    session().budget()->value.notBefore = clock_->now() + 1;
  }
  EXPECT_EQ(failure(session().availableAccounts()), BrokerIssue::throttled);
  EXPECT_EQ(gh_->accountListings(), 0u);

  clock_->advance(1);
  EXPECT_NO_THROW(run(session().availableAccounts()));
}

TEST_F(SessionAccountsTest, SelectAccountKeepsGhSpellingAndSummarisesTheConnection) {
  auto summary = run(session().selectAccount("OCTO-CAT", std::nullopt));

  EXPECT_EQ(session().selectedLogin(), kLogin);
  EXPECT_EQ(session().selectedAccountID(), kAccountID);
  EXPECT_EQ(summary.backend, "gh-cli-v6");
  EXPECT_EQ(summary.account, kLogin);
  EXPECT_EQ(summary.accountID, kAccountID);
  EXPECT_EQ(summary.cliPath, "/usr/bin/gh");
  EXPECT_EQ(summary.cliEnvironment, gh_->environmentInfo());
  EXPECT_TRUE(summary.repositories.empty());
}

TEST_F(SessionAccountsTest, SelectAccountRefusals) {
  struct Case {
    const char* name;
    std::string login;
    std::optional<std::string> expected;
    BrokerIssue issue;
  };
  const Case cases[] = {
      {"101 characters", std::string(101, 'a'), std::nullopt, BrokerIssue::responseInvalid},
      {"leading hyphen", "-octo", std::nullopt, BrokerIssue::responseInvalid},
      {"bad account id", kLogin, std::string("U?octo"), BrokerIssue::responseInvalid},
      {"not signed in to gh", "stranger", std::nullopt, BrokerIssue::cliNotAuthenticated},
      {"another node id", kLogin, std::string("U_other"), BrokerIssue::differentAccounts},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    auto call = start(session().selectAccount(each.login, each.expected));
    finish(call);
    auto issue = issueOf(call);
    if (!issue) {
      auto wrapped = thrown<CLIConnectionFailure>(call->error);
      if (wrapped) issue = wrapped->issue;
    }
    EXPECT_EQ(issue, each.issue);
  }
}

TEST_F(SessionAccountsTest, AnotherNodeIdForTheLoginEndsTheSnapshot) {
  run(session().selectAccount(kLogin, std::string(kAccountID)));
  loadPage();
  ASSERT_FALSE(session().tickets().empty());
  github_.users["octo-cat"].id = "U_impostor";

  auto call = start(session().connectionInfo());
  finish(call);

  auto wrapped = thrown<CLIConnectionFailure>(call->error);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->issue, BrokerIssue::differentAccounts);
  EXPECT_EQ(wrapped->environment, gh_->environmentInfo());
  EXPECT_TRUE(session().tickets().empty());
}

TEST_F(SessionAccountsTest, AnotherViewerLoginEndsTheSnapshot) {
  run(session().selectAccount(kLogin, std::nullopt));
  loadPage();
  github_.users["octo-cat"].login = "octo-dog";

  auto call = start(session().connectionInfo());
  finish(call);

  auto wrapped = thrown<CLIConnectionFailure>(call->error);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->issue, BrokerIssue::differentAccounts);
  EXPECT_TRUE(session().tickets().empty());
}

TEST_F(SessionAccountsTest, ConnectionInfoWithoutGitHubCarriesTheEnvironment) {
  gh_->failBinding(std::make_exception_ptr(BrokerFailure(BrokerIssue::cliMissing)));

  auto call = start(session().connectionInfo());
  finish(call);

  auto wrapped = thrown<CLIConnectionFailure>(call->error);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped->issue, BrokerIssue::cliMissing);
  EXPECT_EQ(wrapped->environment, gh_->environmentInfo());
}

TEST_F(SessionAccountsTest, TheSelectedLoginIsKeptWhenGhSwitchesItsActiveAccount) {
  run(session().selectAccount("hubber", std::nullopt));
  gh_->setAccounts(GitHubAccountChoices{std::string(kBackend), {kLogin, "hubber"}, kLogin});
  clock_->advance(10);

  auto page = loadPage();

  EXPECT_EQ(page.account, "hubber");
  EXPECT_EQ(gh_->boundLogins().back(), "hubber");
}

TEST_F(SessionAccountsTest, ASwitchOfAccountLiftsRefreshSpacing) {
  loadPage();
  clock_->advance(1);
  run(session().selectAccount("hubber", std::nullopt));

  auto page = loadPage();

  EXPECT_EQ(page.account, "hubber");
}

}  // namespace
}  // namespace zarvopr::testing
