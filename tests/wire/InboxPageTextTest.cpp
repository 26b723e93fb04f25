#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <limits>
#include <string>
#include <vector>

#include "wire/Failure.h"
#include "wire/InboxPage.h"
#include "wire/Json.h"
#include "wire/JsonText.h"

namespace zarvopr {
namespace {

std::string viaTree(const InboxPage& page) { return json::serialize(toJson(page)); }

// Every byte value, invalid UTF-8 included, so the escaping must agree
// character for character.
std::string everyByte() {
  std::string bytes;
  for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
  return bytes;
}

CheckDestination destination(std::optional<CheckLinkReportedScope> scope) {
  return {"https://a.pages.dev/x?y=\"1\"", CheckLinkRole::preview,
          CheckLinkProvenance::providerSummary, scope};
}

ReviewRow fullRow() {
  ReviewRow row;
  row.id = {{0x12, 0xab, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 0xff}};
  row.repository = "octo/hello";
  row.number = std::numeric_limits<int64_t>::max();
  row.title = everyByte();
  row.author = "octocat";
  row.authorID = "U_1";
  row.accountID = "U_2";
  row.pullID = "PR_1";
  row.revision = std::string(40, 'a');
  row.isDraft = true;
  row.requested = true;
  row.buildStatus = BuildStatus::pending;
  PullCheck check;
  check.name = "deploy \\ \t\n";
  check.status = BuildStatus::failure;
  check.url = "https://dash.cloudflare.com/";
  check.contextID = "CR_1";
  check.links = std::vector<CheckDestination>{destination(CheckLinkReportedScope::branchPreview),
                                              destination(std::nullopt)};
  check.deploymentAssociation = CheckDeploymentAssociation{"DE_1", std::string(40, 'b')};
  row.checks = {check, PullCheck{}};
  row.checksCompleteness = CheckCompleteness::truncated;
  row.deploymentLinks = std::vector<PullCheck>{};
  DeploymentItem item;
  item.sourceID = "DE_1";
  item.environment = "preview";
  item.provider = "Cloudflare";
  item.checkName = "deploy";
  item.reportedState = "SUCCESS";
  item.reportedConclusion = "SUCCESS";
  item.recognitionEvidence = DeploymentRecognitionEvidence::nameHeuristic;
  item.destinations = {destination(CheckLinkReportedScope::previewAlias)};
  row.deployments = std::vector<DeploymentItem>{item, DeploymentItem{}};
  row.deploymentCompleteness = CheckCompleteness::complete;
  row.reviewRequestID = "RRE_1";
  row.fullyApproved = false;
  row.createdAt = Date::fromReferenceSeconds(-1.5);
  row.updatedAt = Date::fromReferenceSeconds(7.25e8);
  row.viewerReview =
      ViewerReview{ViewerReview::State::dismissed, "c", true, Date::fromReferenceSeconds(0.001)};
  return row;
}

TEST(InboxPageText, WritesTheBytesOfTheSerialisedTree) {
  InboxPage empty;
  InboxPage full;
  full.account = "octocat";
  full.accountID = "U_2";
  full.repositories = {"octo/a", everyByte(), ""};
  full.fetchedAt = Date::fromReferenceSeconds(7.5e8 + 0.125);
  full.rows = {fullRow(), ReviewRow{}, fullRow()};
  full.limit = InboxLimit{-3};
  InboxPage cutShort;
  cutShort.rows = {ReviewRow{}};
  cutShort.limit = InboxLimit{};
  InboxPage huge;
  huge.fetchedAt = Date::fromReferenceSeconds(1e300);
  huge.rows.push_back(fullRow());
  huge.rows.back().viewerReview->submittedAt = Date::fromReferenceSeconds(-0x1p53);

  for (const InboxPage* page : {&empty, &full, &cutShort, &huge}) {
    EXPECT_EQ(toJsonText(*page), viaTree(*page));
  }
}

// Plain text is skipped eight bytes at a time, so an escape is tried at every
// place in and across those eight.
TEST(InboxPageText, EscapesAtEveryPlaceLikeTheTree) {
  const std::string specials[] = {"\"", "\\",       "\n",  std::string(1, '\0'), "\x1f", "\x7f",
                                  " ",  "\xc3\xa9", "\x80"};
  for (const auto& special : specials) {
    for (size_t length = 0; length <= 20; ++length) {
      for (size_t at = 0; at <= length; ++at) {
        std::string text(length, 'a');
        text.insert(at, special);
        std::string twice = text;
        twice.insert(length / 2, special);
        for (const std::string& value : {text, twice}) {
          json::JsonText out;
          out.string(value);
          ASSERT_EQ(out.take(), boost::json::serialize(boost::json::string(value)))
              << "length " << length << " at " << at;
        }
      }
    }
  }
}

TEST(InboxPageText, RefusesANonFiniteDateLikeTheTree) {
  for (double seconds :
       {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
    InboxPage page;
    page.rows = {fullRow()};
    page.rows.front().updatedAt = Date::fromReferenceSeconds(seconds);
    for (auto encode : {+[](const InboxPage& p) { return toJsonText(p); }, +viaTree}) {
      try {
        encode(page);
        ADD_FAILURE() << "a non-finite date was written";
      } catch (const BrokerFailure& failure) {
        EXPECT_EQ(failure.issue(), BrokerIssue::transportUnavailable);
      }
    }
  }
}

}  // namespace
}  // namespace zarvopr
