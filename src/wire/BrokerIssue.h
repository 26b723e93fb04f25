#pragma once

#include <optional>
#include <string_view>

namespace zarvopr {

// Every failure the service reports. The wire form is the case name, exactly.
enum class BrokerIssue {
  repositoryInput,
  noConnection,
  differentAccounts,
  accessDenied,
  throttled,
  refreshTooSoon,
  cliMissing,
  cliNotAuthenticated,
  cliLaunchFailed,
  cliCommandFailed,
  cliTimedOut,
  helperOutdated,
  githubForbidden,
  githubNotFound,
  githubInvalidRequest,
  githubPATRestricted,
  githubSSORequired,
  githubIPRestricted,
  githubOrganizationRestricted,
  offline,
  responseInvalid,
  resultLimit,
  snapshotExpired,
  revisionChanged,
  notReviewable,
  draftPullRequest,
  closedPullRequest,
  reviewRequestRemoved,
  ownPullRequest,
  previouslyApproved,
  uncertainSubmission,
  secureStorage,
  authorizationCanceled,
  authorizationUnavailable,
  authorizationFailed,
  signingRequired,
  busy,
  transportUnavailable,
  locked,
};

inline constexpr int kBrokerIssueCount = 39;

std::string_view wireName(BrokerIssue issue);
std::optional<BrokerIssue> brokerIssueFromWire(std::string_view name);

}  // namespace zarvopr
