#include "gateway/DeploymentDiscovery.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>
#include <memory>
#include <string>

#include "cli/CLIRequestFailure.h"
#include "gateway/FakeWire.h"
#include "gateway/GatewayTestSupport.h"
#include "gateway/GitHubGateway.h"
#include "gateway/QueryTexts.h"
#include "platform/Cancellation.h"
#include "support/RunAwaitable.h"
#include "wire/Failure.h"

namespace zarvopr {
namespace {

namespace json = boost::json;
using testing::FakeWire;
using testing::hasPosition;
using testing::replacedAt;

constexpr std::string_view kHead = "0123456789abcdef0123456789abcdef01234567";
constexpr std::string_view kOtherCommit = "fedcba9876543210fedcba9876543210fedcba98";

ReviewRow row(std::string pullID, bool withViewerReview = false) {
  ReviewRow row;
  row.repository = "octo/repo";
  row.accountID = "U_viewer";
  row.pullID = std::move(pullID);
  row.revision = std::string(kHead);
  if (withViewerReview) row.viewerReview = ViewerReview{};
  return row;
}

json::object deployment(std::string_view id, std::string_view environment = "preview",
                        std::string_view commit = kHead) {
  return {{"id", id},
          {"commitOid", commit},
          {"environment", environment},
          {"latestStatus",
           {{"state", "SUCCESS"},
            {"environmentUrl", "https://preview-42.example.dev/"},
            {"logUrl", "https://github.com/octo/repo/actions/runs/42"}}}};
}

json::object pullNode(std::string_view id, json::array deployments,
                      std::optional<bool> hasNextPage = false) {
  json::object connection{{"nodes", std::move(deployments)}};
  if (hasNextPage) connection["pageInfo"] = {{"hasNextPage", *hasNextPage}};
  json::object commit{{"oid", kHead}, {"deployments", std::move(connection)}};
  return {{"id", id},
          {"headRefOid", kHead},
          {"commits", {{"nodes", json::array{json::object{{"commit", std::move(commit)}}}}}}};
}

FakeWire::Answer answer(json::array nodes) {
  return FakeWire::json({{"data", {{"nodes", nodes}}}});
}

struct DeploymentDiscoveryTest : ::testing::Test {
  boost::asio::io_context io;
  std::shared_ptr<FakeWire> wire = std::make_shared<FakeWire>();
  GitHubGateway gateway{wire};

  std::vector<ReviewRow> attach(std::vector<ReviewRow> rows) {
    return testing::runAwaitable(io, attachDeployments(gateway, std::move(rows)));
  }
  std::vector<std::string> askedIDs() const {
    std::vector<std::string> ids;
    for (const auto& request : wire->requests()) {
      auto variables = FakeWire::variablesOf(request);
      for (const auto& id : variables.at("ids").as_array()) {
        ids.emplace_back(id.as_string());
      }
    }
    return ids;
  }
};

TEST_F(DeploymentDiscoveryTest, AsksForTwentyFiveRowsWithoutReviewFirst) {
  std::vector<ReviewRow> rows;
  for (int i = 0; i < 30; ++i) rows.push_back(row("PR_" + std::to_string(100 + i), i < 3));
  rows.push_back(row("PR_103"));  // a repeated pull is asked for once
  rows.push_back(row("not valid!"));
  auto noAccount = row("PR_999");
  noAccount.accountID.reset();
  rows.insert(rows.begin(), noAccount);
  wire->onGraphQL("GHZarvoDeployments", [](const CLIAPIRequest& request) {
    json::array nodes;
    auto variables = FakeWire::variablesOf(request);
    for (const auto& id : variables.at("ids").as_array()) {
      nodes.push_back(pullNode(id.as_string(), {}));
    }
    return FakeWire::json({{"data", {{"nodes", nodes}}}});
  });

  auto result = attach(rows);

  std::vector<std::string> expected;
  for (int i = 3; i < 28; ++i) expected.push_back("PR_" + std::to_string(100 + i));
  EXPECT_EQ(askedIDs(), expected);
  ASSERT_EQ(wire->requests().size(), 1u);
  EXPECT_EQ(json::parse(*wire->requests()[0].body).at("query").as_string(), queries::deployments());
  for (const auto& r : result) {
    bool asked = std::find(expected.begin(), expected.end(), *r.pullID) != expected.end();
    EXPECT_EQ(r.deploymentCompleteness.has_value(), asked) << *r.pullID;
  }
}

TEST_F(DeploymentDiscoveryTest, NothingToAskNoRequest) {
  auto noAccount = row("PR_1");
  noAccount.accountID = "bad account";
  auto rows = attach({noAccount});
  EXPECT_TRUE(wire->requests().empty());
  EXPECT_EQ(rows[0], noAccount);
}

TEST_F(DeploymentDiscoveryTest, CompletenessOfTheAnswer) {
  auto different = deployment("DE_1", "production");
  struct Case {
    std::string label;
    json::array deployments;
    std::optional<bool> hasNextPage;
    CheckCompleteness expected;
    size_t items;
  } cases[] = {
      {"all there", {deployment("DE_1")}, false, CheckCompleteness::complete, 1},
      {"more pages", {deployment("DE_1")}, true, CheckCompleteness::truncated, 1},
      {"none at all", {}, false, CheckCompleteness::complete, 0},
      {"no page info", {deployment("DE_1")}, std::nullopt, CheckCompleteness::unavailable, 1},
      {"a null deployment", {deployment("DE_1"), nullptr}, true, CheckCompleteness::unavailable, 1},
      {"a malformed id", {deployment("bad id")}, false, CheckCompleteness::unavailable, 0},
      {"another commit",
       {deployment("DE_2", "x", kOtherCommit)},
       false,
       CheckCompleteness::unavailable,
       0},
      {"the same deployment twice",
       {deployment("DE_1"), deployment("DE_1")},
       false,
       CheckCompleteness::unavailable,
       1},
  };
  for (const auto& c : cases) {
    wire->onGraphQL("GHZarvoDeployments", answer({pullNode("PR_1", c.deployments, c.hasNextPage)}));
    auto rows = attach({row("PR_1")});
    EXPECT_EQ(rows[0].deploymentCompleteness, c.expected) << c.label;
    ASSERT_TRUE(rows[0].deployments) << c.label;
    EXPECT_EQ(rows[0].deployments->size(), c.items) << c.label;
  }
}

TEST_F(DeploymentDiscoveryTest, ItemsFromGitHubDeployments) {
  std::string longEnvironment;
  for (int i = 0; i < 90; ++i) longEnvironment += "\u00e9";
  auto unsafe = deployment("DE_3");
  unsafe["latestStatus"].as_object()["environmentUrl"] = "http://preview.example.dev/";
  unsafe["latestStatus"].as_object()["state"] = "in_progress";
  wire->onGraphQL("GHZarvoDeployments",
                  answer({pullNode("PR_1", {deployment("DE_1"), deployment("DE_2", longEnvironment),
                                            unsafe, deployment("DE_4", std::string(401, 'e'))})}));
  auto rows = attach({row("PR_1")});
  ASSERT_TRUE(rows[0].deployments);
  const auto& items = *rows[0].deployments;
  ASSERT_EQ(items.size(), 4u);

  DeploymentItem first;
  first.source = DeploymentSource::githubDeployment;
  first.sourceID = "DE_1";
  first.revision = std::string(kHead);
  first.environment = "preview";
  first.reportedState = "SUCCESS";
  first.destinations = {{"https://preview-42.example.dev/", CheckLinkRole::deployment,
                         CheckLinkProvenance::githubDeploymentStatus, std::nullopt},
                        {"https://github.com/octo/repo/actions/runs/42", CheckLinkRole::logs,
                         CheckLinkProvenance::githubDeploymentStatus, std::nullopt}};
  EXPECT_EQ(items[0], first);
  EXPECT_EQ(items[1].environment, longEnvironment.substr(0, 160));
  EXPECT_FALSE(items[2].reportedState);
  ASSERT_EQ(items[2].destinations.size(), 1u);
  EXPECT_EQ(items[2].destinations[0].role, CheckLinkRole::logs);
  EXPECT_FALSE(items[3].environment);
}

TEST_F(DeploymentDiscoveryTest, ConflictingDeploymentsOfOneIdBecomeBare) {
  wire->onGraphQL("GHZarvoDeployments",
                  answer({pullNode("PR_1", {deployment("DE_1"), deployment("DE_2"),
                                            deployment("DE_1", "production")})}));
  auto rows = attach({row("PR_1")});
  ASSERT_TRUE(rows[0].deployments);
  const auto& items = *rows[0].deployments;
  ASSERT_EQ(items.size(), 2u);
  DeploymentItem bare;
  bare.source = DeploymentSource::githubDeployment;
  bare.sourceID = "DE_1";
  bare.revision = std::string(kHead);
  EXPECT_EQ(items[0], bare);
  EXPECT_EQ(items[1].sourceID, "DE_2");
  EXPECT_EQ(rows[0].deploymentCompleteness, CheckCompleteness::unavailable);
}

TEST_F(DeploymentDiscoveryTest, GitHubDeploymentsReplaceThoseFromChecks) {
  DeploymentItem fromCheck;
  fromCheck.source = DeploymentSource::checkRun;
  fromCheck.sourceID = "CR_1";
  fromCheck.revision = std::string(kHead);
  fromCheck.provider = "Cloudflare";
  DeploymentItem stale = fromCheck;
  stale.sourceID = "CR_2";
  stale.revision = std::string(kOtherCommit);

  auto withChecks = row("PR_1");
  withChecks.deployments = std::vector<DeploymentItem>{fromCheck, stale};
  auto checksOnly = row("PR_2");
  checksOnly.deployments = std::vector<DeploymentItem>{fromCheck, stale};
  wire->onGraphQL("GHZarvoDeployments",
                  answer({pullNode("PR_2", {}), pullNode("PR_1", {deployment("DE_1")})}));

  auto rows = attach({withChecks, checksOnly});

  ASSERT_EQ(rows[0].deployments->size(), 1u);
  EXPECT_EQ(rows[0].deployments->at(0).source, DeploymentSource::githubDeployment);
  EXPECT_EQ(*rows[1].deployments, std::vector<DeploymentItem>{fromCheck});
  EXPECT_EQ(rows[1].deploymentCompleteness, CheckCompleteness::complete);
}

TEST_F(DeploymentDiscoveryTest, RowsThatMovedOnAreLeftAlone) {
  auto moved = pullNode("PR_1", {deployment("DE_1")});
  moved["headRefOid"] = kOtherCommit;
  auto noDeployments = pullNode("PR_2", {});
  noDeployments["commits"] = {{"nodes", json::array{json::object{{"commit", {{"oid", kHead}}}}}}};
  auto twoCommits = pullNode("PR_3", {deployment("DE_3")});
  auto& commits = twoCommits["commits"].as_object()["nodes"].as_array();
  commits.push_back(commits[0]);
  wire->onGraphQL("GHZarvoDeployments", answer({moved, noDeployments, twoCommits}));
  std::vector<ReviewRow> rows{row("PR_1"), row("PR_2"), row("PR_3")};
  EXPECT_EQ(attach(rows), rows);
}

TEST_F(DeploymentDiscoveryTest, AnyFaultLeavesTheRowsUnchanged) {
  json::array eleven;
  for (int i = 0; i < 11; ++i) eleven.push_back(deployment("DE_" + std::to_string(i)));
  auto broken = pullNode("PR_2", {});
  broken.erase("headRefOid");
  struct Case {
    std::string label;
    FakeWire::Answer answer;
  } cases[] = {
      {"rate limited",
       FakeWire::json({{"data", nullptr}, {"errors", {{{"type", "RATE_LIMITED"}}}}})},
      {"forbidden", FakeWire::json({{"errors", {{{"type", "FORBIDDEN"}}}}})},
      {"server error", {502, "bad gateway", false, nullptr}},
      {"transport", FakeWire::failing(CLIRequestFailure(BrokerIssue::cliTimedOut,
                                                        CLIRequestFailure::Delivery::unknown))},
      {"too few nodes", answer({pullNode("PR_1", {})})},
      {"a null node", answer({pullNode("PR_1", {}), nullptr})},
      {"an unrequested node", answer({pullNode("PR_1", {}), pullNode("PR_9", {})})},
      {"a node twice", answer({pullNode("PR_1", {}), pullNode("PR_1", {})})},
      {"an undecodable node", answer({pullNode("PR_1", {}), broken})},
      {"more than ten deployments", answer({pullNode("PR_1", {}), pullNode("PR_2", eleven)})},
  };
  auto checked = row("PR_1");
  checked.deployments = std::vector<DeploymentItem>{DeploymentItem{}};
  std::vector<ReviewRow> rows{checked, row("PR_2")};
  for (const auto& c : cases) {
    wire->onGraphQL("GHZarvoDeployments", c.answer);
    EXPECT_EQ(attach(rows), rows) << c.label;
  }
}

TEST_F(DeploymentDiscoveryTest, AnyValueOfAnyTypeNeverFailsTheStep) {
  const json::value original =
      json::object{{"data",
                    {{"nodes", json::array{pullNode("PR_1", {deployment("DE_1"), nullptr}, true),
                                           pullNode("PR_2", {deployment("DE_2")})}}}}};
  const json::value replacements[] = {nullptr, 7,   1.5,           false,
                                      "",      "x", json::array{}, json::object{}};
  std::vector<ReviewRow> rows{row("PR_1"), row("PR_2")};
  for (size_t position = 1; hasPosition(original, position); ++position) {
    for (const auto& replacement : replacements) {
      json::value changed = replacedAt(original, position, replacement);
      wire->onGraphQL("GHZarvoDeployments", FakeWire::json(changed));
      std::vector<ReviewRow> result;
      EXPECT_NO_THROW(result = attach(rows)) << changed;
      ASSERT_EQ(result.size(), rows.size());
      for (size_t i = 0; i < rows.size(); ++i) {
        // Whatever happens, a row keeps its identity and its commit.
        EXPECT_EQ(result[i].pullID, rows[i].pullID);
        EXPECT_EQ(result[i].revision, rows[i].revision);
      }
    }
  }
}

TEST_F(DeploymentDiscoveryTest, CancellationIsPassedOn) {
  // The load is cancelled while the request runs; the gateway reports that
  // as a failed request, which must not pass for an ordinary fault.
  boost::asio::cancellation_signal signal;
  wire->onGraphQL("GHZarvoDeployments", [&](const CLIAPIRequest&) {
    signal.emit(boost::asio::cancellation_type::terminal);
    return FakeWire::Answer{502, "", false, nullptr};
  });
  enum class Outcome { returned, cancelled, otherFailure };
  std::vector<ReviewRow> rows{row("PR_1")};
  auto outcome = [&]() -> boost::asio::awaitable<Outcome> {
    co_await beginTask();
    Outcome seen = Outcome::returned;
    try {
      co_await attachDeployments(gateway, rows);
    } catch (const Cancelled&) {
      seen = Outcome::cancelled;
    } catch (...) {
      seen = Outcome::otherFailure;
    }
    co_return seen;
  };
  auto future = boost::asio::co_spawn(
      io, outcome(), boost::asio::bind_cancellation_slot(signal.slot(), boost::asio::use_future));
  io.run();
  EXPECT_EQ(future.get(), Outcome::cancelled);
}

}  // namespace
}  // namespace zarvopr
