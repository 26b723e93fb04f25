#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "gateway/QueryTexts.h"

// The GraphQL documents as GitHub must receive them, byte for byte, copied
// here by hand: a change to a query text in the code breaks this test.
namespace zarvopr {
namespace {

constexpr std::string_view kInbox =
    R"graphql(query GHZarvoInbox($requested: String!, $authored: String!, $reviewed: String!, $viewer: String!) {
  requested: search(query: $requested, type: ISSUE, first: 100) {
    issueCount pageInfo { hasNextPage } nodes { ... on PullRequest { ...Core ...Requests } }
  }
  authored: search(query: $authored, type: ISSUE, first: 100) {
    issueCount pageInfo { hasNextPage } nodes { ... on PullRequest { ...Core } }
  }
  reviewed: search(query: $reviewed, type: ISSUE, first: 100) {
    issueCount pageInfo { hasNextPage } nodes { ... on PullRequest { ...Core ...Requests ...Reviews } }
  }
}
fragment Core on PullRequest {
  id number title author { login ... on Node { id } } headRefOid isDraft state repository { nameWithOwner isArchived }
  reviewDecision createdAt updatedAt
commits(last: 1) { nodes { commit { oid statusCheckRollup {
  state contexts(first: 50) { pageInfo { hasNextPage } nodes {
    ... on CheckRun { id name detailsUrl status conclusion deployment { id commitOid } checkSuite { app { slug } } }
    ... on StatusContext { id context targetUrl state }
  } }
} } } }
}
fragment Requests on PullRequest { timelineItems(itemTypes: [REVIEW_REQUESTED_EVENT], last: 100) {
  nodes { ... on ReviewRequestedEvent { id createdAt requestedReviewer { __typename ... on User { id } } } }
} }
fragment Reviews on PullRequest { viewerReviews: reviews(last: 20, author: $viewer) { nodes { state author { ... on Node { id } } commit { oid } submittedAt } }
activity: timelineItems(itemTypes: [ISSUE_COMMENT, PULL_REQUEST_REVIEW], last: 20) { nodes {
  ... on IssueComment { createdAt author { __typename ... on Node { id } } }
  ... on PullRequestReview { submittedAt author { __typename ... on Node { id } } }
} } })graphql";

constexpr std::string_view kPullMetadata =
    R"graphql(query GHZarvoPullMetadata($ids: [ID!]!, $viewer: String!) {
  nodes(ids: $ids) { ... on PullRequest {
    id number repository { nameWithOwner isArchived } headRefOid
    reviewDecision createdAt updatedAt
commits(last: 1) { nodes { commit { oid statusCheckRollup {
  state contexts(first: 50) { pageInfo { hasNextPage } nodes {
    ... on CheckRun { id name detailsUrl status conclusion deployment { id commitOid } checkSuite { app { slug } } }
    ... on StatusContext { id context targetUrl state }
  } }
} } } }
viewerReviews: reviews(last: 20, author: $viewer) { nodes { state author { ... on Node { id } } commit { oid } submittedAt } }
activity: timelineItems(itemTypes: [ISSUE_COMMENT, PULL_REQUEST_REVIEW], last: 20) { nodes {
  ... on IssueComment { createdAt author { __typename ... on Node { id } } }
  ... on PullRequestReview { submittedAt author { __typename ... on Node { id } } }
} }timelineItems(itemTypes: [REVIEW_REQUESTED_EVENT], last: 100) {
  nodes { ... on ReviewRequestedEvent { id createdAt requestedReviewer { __typename ... on User { id } } } }
}
  } }
})graphql";

constexpr std::string_view kDeployments = R"graphql(query GHZarvoDeployments($ids: [ID!]!) {
  nodes(ids: $ids) { ... on PullRequest {
    id headRefOid commits(last: 1) { nodes { commit { oid deployments(first: 10) {
      pageInfo { hasNextPage } nodes { id commitOid environment latestStatus { state environmentUrl logUrl } }
    } } } }
  } }
})graphql";

// The merged event's commit is aliased: GitHub refuses two fields named
// "commit" of different types in one selection.
constexpr std::string_view kPull =
    R"graphql(query GHZarvoPull($owner: String!, $name: String!, $number: Int!) {
  repository(owner: $owner, name: $name) {
    pullRequest(number: $number) {
      id number state isDraft body createdAt baseRefName headRefName author { login }
      labels(first: 30) { nodes { name color } }
      milestone { title }
      assignees(first: 20) { nodes { login } }
      reviewRequests(first: 30) { nodes { requestedReviewer { ...Reviewer } } }
      latestReviews(first: 30) { nodes { author { login } state } }
      commits { totalCount }
      timelineItems(last: 100, itemTypes: [ISSUE_COMMENT, PULL_REQUEST_REVIEW, PULL_REQUEST_COMMIT,
        REVIEW_REQUESTED_EVENT, REVIEW_REQUEST_REMOVED_EVENT, READY_FOR_REVIEW_EVENT, CONVERT_TO_DRAFT_EVENT,
        HEAD_REF_FORCE_PUSHED_EVENT, LABELED_EVENT, UNLABELED_EVENT, ASSIGNED_EVENT, MERGED_EVENT, CLOSED_EVENT,
        REOPENED_EVENT, REVIEW_DISMISSED_EVENT]) {
        totalCount
        nodes {
          __typename
          ... on IssueComment { id author { login } createdAt body }
          ... on PullRequestReview { id author { login } createdAt submittedAt state body comments { totalCount } }
          ... on PullRequestCommit { id commit { oid messageHeadline committedDate author { name user { login } } } }
          ... on ReviewRequestedEvent { id actor { login } createdAt requestedReviewer { ...Reviewer } }
          ... on ReviewRequestRemovedEvent { id actor { login } createdAt requestedReviewer { ...Reviewer } }
          ... on ReadyForReviewEvent { id actor { login } createdAt }
          ... on ConvertToDraftEvent { id actor { login } createdAt }
          ... on HeadRefForcePushedEvent { id actor { login } createdAt afterCommit { oid } }
          ... on LabeledEvent { id actor { login } createdAt label { name color } }
          ... on UnlabeledEvent { id actor { login } createdAt label { name color } }
          ... on AssignedEvent { id actor { login } createdAt assignee { ...Reviewer } }
          ... on MergedEvent { id actor { login } createdAt mergeCommit: commit { oid } }
          ... on ClosedEvent { id actor { login } createdAt }
          ... on ReopenedEvent { id actor { login } createdAt }
          ... on ReviewDismissedEvent { id actor { login } createdAt }
        }
      }
    }
  }
}
fragment Reviewer on RequestedReviewer {
  __typename ... on User { login } ... on Team { name slug } ... on Bot { login } ... on Mannequin { login }
})graphql";

// The inbox and metadata documents ask for check summaries only when
// deployments are wanted, with "summary " in front of the deployment.
std::string withSummaries(std::string_view text) {
  constexpr std::string_view kAt = "status conclusion deployment";
  std::string result(text);
  const size_t at = result.find(kAt);
  if (at == std::string::npos || result.find(kAt, at + 1) != std::string::npos) {
    ADD_FAILURE() << "no single place for the summary";
    return result;
  }
  return result.insert(at + kAt.find("deployment"), "summary ");
}

TEST(QueryTexts, AreSentExactly) {
  struct Case {
    const char* name;
    std::string sent;
    std::string expected;
  } cases[] = {
      {"inbox", queries::inbox(false), std::string(kInbox)},
      {"inbox with summaries", queries::inbox(true), withSummaries(kInbox)},
      {"pull metadata", queries::pullMetadata(false), std::string(kPullMetadata)},
      {"pull metadata with summaries", queries::pullMetadata(true), withSummaries(kPullMetadata)},
      {"deployments", queries::deployments(), std::string(kDeployments)},
      {"pull", queries::pull(), std::string(kPull)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.sent, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace zarvopr
