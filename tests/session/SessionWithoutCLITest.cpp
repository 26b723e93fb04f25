#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "SessionFixture.h"
#include "gateway/FakeWire.h"
#include "wire/FailureRecords.h"

namespace zarvopr::testing {
namespace {

// A session built around a ready-made gateway: no gh accounts, no bound
// credentials, no rate-limit budget of its own.
class SessionWithoutCLITest : public SessionTest {
 protected:
  SessionWithoutCLITest() {
    wire_->on("GET", "/user", FakeWire::json({{"login", kLogin}, {"node_id", kAccountID}}));
    wire_->onGraphQL("GHZarvoInbox", [this](const CLIAPIRequest&) {
      boost::json::object empty{{"issueCount", 0},
                                {"pageInfo", {{"hasNextPage", false}}},
                                {"nodes", boost::json::array()}};
      boost::json::object requested = empty;
      requested["issueCount"] = 1;
      requested["nodes"] = boost::json::array{github_.searchNode(github_.pulls[0])};
      return FakeWire::json(
          {{"data", {{"requested", requested}, {"authored", empty}, {"reviewed", empty}}}});
    });
    ReviewSession::Components components{io_.get_executor(),
                                         pool_.get_executor(),
                                         storage(),
                                         nullptr,
                                         std::make_shared<GitHubGateway>(wire_),
                                         authorization_,
                                         clock_,
                                         10.0};
    session_ = std::make_unique<ReviewSession>(std::move(components));
  }

  std::shared_ptr<FakeWire> wire_ = std::make_shared<FakeWire>();
};

TEST_F(SessionWithoutCLITest, LoadsAsTheGatewaysViewer) {
  auto page = loadPage();

  EXPECT_EQ(page.account, kLogin);
  EXPECT_EQ(page.accountID, kAccountID);
  EXPECT_EQ(page.rows.size(), 1u);
  EXPECT_FALSE(session().budget());
}

TEST_F(SessionWithoutCLITest, AccountOperationsNeedTheCLI) {
  auto choices = run(session().availableAccounts());
  EXPECT_TRUE(choices.logins.empty());
  EXPECT_FALSE(choices.active);

  EXPECT_EQ(failure(session().selectAccount(kLogin, std::nullopt)), BrokerIssue::responseInvalid);
  EXPECT_EQ(failure(session().loadInbox(std::string(kLogin), std::string(kAccountID), false)),
            BrokerIssue::responseInvalid);
}

TEST_F(SessionWithoutCLITest, ConnectionFailuresPassOnBare) {
  wire_->on("GET", "/user", FakeWire::json({{"message", "Bad credentials"}}, 401));
  EXPECT_EQ(failure(session().connectionInfo()), BrokerIssue::cliNotAuthenticated);
}

TEST_F(SessionWithoutCLITest, TheThrottleWindowStartsFromItsFloor) {
  wire_->onGraphQL("GHZarvoInbox", FakeWire::json({{"message", "slow down"}}, 429));
  auto call = start(load());
  finish(call);

  std::optional<Date> resumesAt;
  try {
    std::rethrow_exception(call->error);
  } catch (const ThrottleFailure& failure) {
    resumesAt = failure.resumesAt;
  } catch (...) {
  }
  EXPECT_EQ(resumesAt, clock_->now() + 120);
}

}  // namespace
}  // namespace zarvopr::testing
