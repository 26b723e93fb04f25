#include <gtest/gtest.h>

#include <iterator>
#include <string_view>

#include "wire/BrokerIssue.h"

namespace zarvopr {
namespace {

// The names in declaration order, copied by hand: a change to the table in
// the code breaks this test.
TEST(BrokerIssue, WireNamesRoundTrip) {
  constexpr std::string_view kNames[] = {
      "repositoryInput",
      "noConnection",
      "differentAccounts",
      "accessDenied",
      "throttled",
      "refreshTooSoon",
      "cliMissing",
      "cliNotAuthenticated",
      "cliLaunchFailed",
      "cliCommandFailed",
      "cliTimedOut",
      "helperOutdated",
      "githubForbidden",
      "githubNotFound",
      "githubInvalidRequest",
      "githubPATRestricted",
      "githubSSORequired",
      "githubIPRestricted",
      "githubOrganizationRestricted",
      "offline",
      "responseInvalid",
      "resultLimit",
      "snapshotExpired",
      "revisionChanged",
      "notReviewable",
      "draftPullRequest",
      "closedPullRequest",
      "reviewRequestRemoved",
      "ownPullRequest",
      "previouslyApproved",
      "uncertainSubmission",
      "secureStorage",
      "authorizationCanceled",
      "authorizationUnavailable",
      "authorizationFailed",
      "signingRequired",
      "busy",
      "transportUnavailable",
      "locked",
  };
  ASSERT_EQ(std::size(kNames), static_cast<size_t>(kBrokerIssueCount));
  for (int i = 0; i < kBrokerIssueCount; ++i) {
    auto issue = static_cast<BrokerIssue>(i);
    EXPECT_EQ(wireName(issue), kNames[i]);
    EXPECT_EQ(brokerIssueFromWire(kNames[i]), issue);
  }
  EXPECT_FALSE(brokerIssueFromWire("Busy"));
  EXPECT_FALSE(brokerIssueFromWire(""));
}

}  // namespace
}  // namespace zarvopr
