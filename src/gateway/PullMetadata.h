#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gateway/CheckContextIdentity.h"
#include "gateway/CheckContextReader.h"
#include "gateway/GitHubPull.h"
#include "wire/Date.h"
#include "wire/RepositoryName.h"
#include "wire/ReviewRow.h"

namespace boost::json {
class value;
}

namespace zarvopr {

class GitHubGateway;

// The per-pull selection shared by the inbox search and the metadata query.
// Absent and null mean the same everywhere. Required inside: the `nodes` of
// commits, contexts and timelineItems, a commit node's commit and oid, a
// rollup's state, pageInfo.hasNextPage, a review-request event's id and
// createdAt. Every other text is optional.
struct GitHubPullMetadata {
  struct Contexts {
    std::optional<bool> hasNextPage;  // absent when pageInfo is absent
    std::vector<std::optional<CheckContext>> nodes;
  };
  struct Rollup {
    std::string state;
    std::optional<Contexts> contexts;
  };
  struct Commit {
    std::string oid;
    std::optional<Rollup> statusCheckRollup;
  };
  struct Actor {
    std::optional<std::string> typeName;  // __typename
    std::optional<std::string> id;
  };
  struct ReviewRequest {
    std::string id;
    std::string createdAt;
    std::optional<Actor> requestedReviewer;
  };
  struct Review {
    std::optional<std::string> state;
    std::optional<std::string> authorID;
    std::optional<std::string> commitOid;
    std::optional<std::string> submittedAt;
  };
  struct Activity {
    std::optional<Actor> author;
    std::optional<std::string> createdAt;
    std::optional<std::string> submittedAt;
  };

  std::optional<std::vector<Commit>> commits;  // commits.nodes
  std::optional<std::vector<std::optional<ReviewRequest>>> timelineItems;
  std::optional<std::vector<std::optional<Review>>> viewerReviews;
  std::optional<std::vector<std::optional<Activity>>> activity;
  std::optional<std::string> reviewDecision;
  std::optional<std::string> createdAt;
  std::optional<std::string> updatedAt;
};

// Reads the selection's members from `object` (they sit beside the node's own
// members). Throws BrokerFailure(responseInvalid) when it does not decode.
// `streamed`: the contexts lists already read from a streamed answer, whose
// places in `object` are empty; they are moved out.
GitHubPullMetadata decodePullMetadata(const boost::json::value& object,
                                      StreamedCommitContexts* streamed = nullptr);

// One node of the "GHZarvoPullMetadata" answer.
struct PullMetadataNode {
  std::string id;
  int64_t number = 0;
  std::string nameWithOwner;
  std::optional<bool> isArchived;
  std::string headRefOid;
  GitHubPullMetadata metadata;
};
PullMetadataNode decodePullMetadataNode(const boost::json::value& value);

// One pull request of a search result (the Core selection). Decoding checks
// shapes only; the caller validates number, state, head and repository.
struct SearchNode {
  struct Author {
    std::string login;
    std::optional<std::string> id;
  };
  std::optional<std::string> id;
  int64_t number = 0;
  std::string title;
  std::optional<Author> author;  // null for a deleted account
  std::string headRefOid;
  bool isDraft = false;
  std::string state;
  std::string nameWithOwner;
  std::optional<bool> isArchived;
  GitHubPullMetadata metadata;
};
SearchNode decodeSearchNode(const boost::json::value& value,
                            StreamedCommitContexts* streamed = nullptr);

// Node ids are deduplicated and sent sorted, 25 per request, one request after
// another. Fails with responseInvalid for a malformed id (nothing sent) or an
// answer whose nodes do not match the batch one to one; envelope and transport
// failures pass through. No ids: no request.
boost::asio::awaitable<std::map<std::string, PullMetadataNode>> fetchPullMetadata(
    const GitHubGateway& gateway, std::vector<std::string> ids, std::string login,
    bool includeDeployments);

// --- row interpretation ---

struct StatusAndRequest {
  BuildStatus status = BuildStatus::unknown;
  std::optional<std::string> reviewRequestID;
  bool operator==(const StatusAndRequest&) const = default;
};
// Throws responseInvalid for 2+ head commits or more than 100 request events.
StatusAndRequest statusAndRequest(const GitHubPullMetadata& metadata, std::string_view head,
                                  bool requested, const std::optional<std::string>& accountID);
// Throws responseInvalid for 2+ head commits or more than 50 contexts.
CheckCompleteness completenessFor(const GitHubPullMetadata& metadata, std::string_view head);
std::optional<bool> approvalState(const std::optional<std::string>& reviewDecision);
// Never fails: malformed input means no review.
std::optional<ViewerReview> viewerReviewFor(const GitHubPullMetadata& metadata,
                                            const std::optional<std::string>& accountID, Date now);
bool hasNewComments(const GitHubPullMetadata& metadata, const std::optional<std::string>& accountID,
                    std::optional<Date> submittedAt);

// --- row builders ---
// `repository` is the node's normalised repository name. The caller has
// validated the node (number, state, head) and skipped archived ones.

// A row of the requested or authored search. Throws BrokerFailure when the
// status, checks or completeness cannot be read.
// `now` plays no part in these rows; it is taken so the three builders match.
ReviewRow searchRow(const SearchNode& node, const RepositoryName& repository, bool requested,
                    std::string_view login, const std::optional<std::string>& accountID, Date now);
// A row of the reviewed search, or none (no viewer review, unreadable checks,
// 2+ head commits, more than 100 request events). Never fails.
std::optional<ReviewRow> reviewedRow(const SearchNode& node, const RepositoryName& repository,
                                     std::string_view login,
                                     const std::optional<std::string>& accountID, Date now);
// A row of repository mode; none when the metadata reports the repository
// archived. Throws BrokerFailure when usable metadata cannot be read.
std::optional<ReviewRow> repositoryRow(const GitHubPull& pull, const RepositoryName& repository,
                                       const std::map<std::string, PullMetadataNode>& metadata,
                                       std::string_view login,
                                       const std::optional<std::string>& accountID, Date now);

}  // namespace zarvopr
