#include "wire/BrokerIssue.h"

#include <array>

namespace zarvopr {
namespace {

constexpr std::array<std::string_view, kBrokerIssueCount> kNames = {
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

static_assert(static_cast<int>(BrokerIssue::locked) + 1 == kBrokerIssueCount);

}  // namespace

std::string_view wireName(BrokerIssue issue) { return kNames[static_cast<size_t>(issue)]; }

std::optional<BrokerIssue> brokerIssueFromWire(std::string_view name) {
  for (size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<BrokerIssue>(i);
  }
  return std::nullopt;
}

}  // namespace zarvopr
