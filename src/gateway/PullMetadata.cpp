/*
 * Supplies the review rows with what a plain list of pull requests lacks: build status, checks,
 * approval, and the viewer's requests and reviews. There are two routes to a row: searchRow and
 * reviewedRow use a SearchNode that carries its own metadata, while repositoryRow joins a
 * GitHubPull with the map returned by fetchPullMetadata. Decoding mostly keeps GitHub's strings
 * raw, and rule functions such as statusAndRequest and viewerReviewFor judge ids, dates and states
 * later. Build status and completeness count only if the metadata's commit is the row's head, so a
 * row does not show another commit's result. Malformed metadata raises BrokerFailure out of
 * searchRow and repositoryRow, whereas reviewedRow gives up the row or one field.
 */
#include "gateway/PullMetadata.h"

#include <algorithm>
#include <boost/json.hpp>
#include <boost/uuid/random_generator.hpp>
#include <set>
#include <span>

#include "gateway/CheckInterpretation.h"
#include "gateway/GitHubGateway.h"
#include "gateway/JsonRead.h"
#include "gateway/QueryTexts.h"
#include "wire/Failure.h"
#include "wire/Syntax.h"
#include "wire/Text.h"
#include "wire/Timestamp.h"

namespace zarvopr {

namespace queries {

// The list sizes here go with kMaxRequestEvents and kMaxContexts. The aliases "viewerReviews" and
// "activity" are the keys decodePullMetadata reads; without the second, two timelineItems
// selections with different arguments would conflict.
std::string pullMetadata(bool includeDeployments) {
  // Both variants must end in "deployment", because the literal that follows opens that field's
  // selection with "{ id commitOid }". The flag adds just the summary.
  std::string checkRun =
      includeDeployments ? "status conclusion summary deployment" : "status conclusion deployment";
  return R"(query GHZarvoPullMetadata($ids: [ID!]!, $viewer: String!) {
  nodes(ids: $ids) { ... on PullRequest {
    id number repository { nameWithOwner isArchived } headRefOid
    reviewDecision createdAt updatedAt
commits(last: 1) { nodes { commit { oid statusCheckRollup {
  state contexts(first: 50) { pageInfo { hasNextPage } nodes {
    ... on CheckRun { id name detailsUrl )" +
         checkRun + R"( { id commitOid } checkSuite { app { slug } } }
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
})";
}

}  // namespace queries

namespace {

namespace json = boost::json;
using Metadata = GitHubPullMetadata;

// Ids per request: 60 ids are sent as batches of 25, 25 and 10.
constexpr size_t kBatchSize = 25;
// Equals "last: 100" in the query, so a longer list cannot be a proper answer and statusAndRequest
// rejects it.
constexpr size_t kMaxRequestEvents = 100;
// Equals "first: 50" in the query; completenessFor treats more contexts than that as a malformed
// answer.
constexpr size_t kMaxContexts = 50;
constexpr double kViewerReviewWindow = 2592000;  // 30 days
constexpr size_t kTitleCharacters = 500;

using jsonRead::asObject;
using jsonRead::nullableList;
using jsonRead::optionalArray;
using jsonRead::optionalBool;
using jsonRead::optionalObject;
using jsonRead::optionalString;
using jsonRead::requiredArray;
using jsonRead::requiredBool;
using jsonRead::requiredInteger;
using jsonRead::requiredObject;
using jsonRead::requiredString;

// --- the selection ---

Metadata::Actor decodeActor(const json::object& object) {
  // Both fields may be missing. For a requested reviewer the query selects the id on User alone,
  // so a team arrives with a type name and no id.
  return {optionalString(object, "__typename"), optionalString(object, "id")};
}

std::optional<Metadata::Actor> optionalActor(const json::object& object, std::string_view key) {
  auto found = optionalObject(object, key);
  if (!found) return std::nullopt;
  return decodeActor(*found);
}

// Takes the contexts from the streamed copy when there is one, else from the JSON tree. The
// streamed nodes are moved out, so the same StreamedContexts can be decoded just once.
Metadata::Contexts decodeContexts(const json::object& object, StreamedContexts* streamed) {
  Metadata::Contexts contexts;
  // Without pageInfo, hasNextPage stays empty, and completenessFor then reports unavailable
  // instead of guessing that the list is whole.
  if (auto page = optionalObject(object, "pageInfo")) {
    contexts.hasNextPage = requiredBool(*page, "hasNextPage");
  }
  // Required even when the contexts were streamed, so an answer without the list fails on both
  // paths.
  const json::array& nodes = requiredArray(object, "nodes");
  if (streamed) {
    // Read as the answer streamed past; the tree holds an empty list here.
    if (streamed->undecodable) fail(BrokerIssue::responseInvalid);
    contexts.nodes = std::move(streamed->nodes);
    return contexts;
  }
  for (const auto& node : nodes) {
    // A null node is kept as an empty entry, so it counts towards the size limit and stops
    // completenessFor from calling the list complete.
    if (node.is_null()) {
      contexts.nodes.emplace_back();
    } else {
      contexts.nodes.emplace_back(decodeCheckContext(node));
    }
  }
  return contexts;
}

Metadata::Commit decodeCommit(const json::value& node, StreamedContexts* streamed) {
  const auto& commit = requiredObject(asObject(node), "commit");
  Metadata::Commit decoded{requiredString(commit, "oid"), std::nullopt};
  // The rollup and its contexts may each be absent. No rollup leads to an unknown build status,
  // and no contexts leads to unavailable completeness.
  if (auto rollup = optionalObject(commit, "statusCheckRollup")) {
    decoded.statusCheckRollup = Metadata::Rollup{requiredString(*rollup, "state"), std::nullopt};
    if (auto contexts = optionalObject(*rollup, "contexts")) {
      decoded.statusCheckRollup->contexts = decodeContexts(*contexts, streamed);
    }
  }
  return decoded;
}

std::optional<std::vector<Metadata::Commit>> decodeCommits(const json::object& object,
                                                           StreamedCommitContexts* streamed) {
  // A missing connection gives nullopt and an empty one gives an empty list; onlyCommit treats
  // both as having no commit.
  auto commits = optionalObject(object, "commits");
  if (!commits) return std::nullopt;
  std::vector<Metadata::Commit> list;
  const json::array& nodes = requiredArray(*commits, "nodes");
  for (size_t position = 0; position < nodes.size(); ++position) {
    StreamedContexts* contexts = nullptr;
    if (streamed) {
      // Streamed contexts are keyed by the commit's position in "nodes". A commit without an entry
      // falls back to the tree.
      auto found = streamed->find(position);
      if (found != streamed->end()) contexts = &found->second;
    }
    list.push_back(decodeCommit(nodes[position], contexts));
  }
  return list;
}

// The id and createdAt must be present, but whether they are well formed is decided later, in
// scanReviewRequests.
Metadata::ReviewRequest decodeReviewRequest(const json::object& object) {
  return {requiredString(object, "id"), requiredString(object, "createdAt"),
          optionalActor(object, "requestedReviewer")};
}

// Nothing here is required, so an incomplete review does not fail the pull request; viewerReviews
// and viewerReviewFor sort it out later.
Metadata::Review decodeReview(const json::object& object) {
  Metadata::Review review;
  review.state = optionalString(object, "state");
  if (auto author = optionalObject(object, "author"))
    review.authorID = optionalString(*author, "id");
  if (auto commit = optionalObject(object, "commit"))
    review.commitOid = optionalString(*commit, "oid");
  review.submittedAt = optionalString(object, "submittedAt");
  return review;
}

// The query gives createdAt for comments and submittedAt for reviews, so one of the two is
// normally empty and hasNewComments takes the one that is there.
Metadata::Activity decodeActivity(const json::object& object) {
  return {optionalActor(object, "author"), optionalString(object, "createdAt"),
          optionalString(object, "submittedAt")};
}

// `nodes` of a connection, read by `read`; `nodesRequired` when the
// connection is present without a list.
template <typename T, typename Read>
std::optional<std::vector<std::optional<T>>> connection(const json::object& object,
                                                        std::string_view key, bool nodesRequired,
                                                        Read read) {
  auto found = optionalObject(object, key);
  // Keeps two cases apart: a missing connection gives nullopt, while one without a list gives an
  // empty vector, or fails if nodesRequired is set.
  if (!found) return std::nullopt;
  auto nodes = nodesRequired ? &requiredArray(*found, "nodes") : optionalArray(*found, "nodes");
  if (!nodes) return std::vector<std::optional<T>>{};
  return nullableList<T>(*nodes, read);
}

// --- shared rules ---

bool sameText(const std::optional<std::string>& id, const std::optional<std::string>& other) {
  // Two missing ids do not match. Comparing the optionals directly would call them equal, and a
  // person without an id would pass for an account without one.
  return id && other && *id == *other;
}

// The viewer by node id when it is known, else by login in any letter case.
bool isViewer(const std::optional<std::string>& personID, std::string_view personLogin,
              std::string_view login, const std::optional<std::string>& accountID) {
  // Once the account id is known there is no fallback to the login: a person without an id is then
  // not the viewer, even if the names agree.
  if (accountID) return sameText(personID, accountID);
  return text::lowercase(personLogin) == text::lowercase(login);
}

std::optional<Date> timestamp(const std::optional<std::string>& text) {
  return text ? parseTimestamp(*text) : std::nullopt;
}

// The query asks for the last commit alone, so two or more mean a malformed answer. The pointer
// refers into metadata and is valid only as long as that object.
const Metadata::Commit* onlyCommit(const Metadata& metadata) {
  if (!metadata.commits) return nullptr;
  if (metadata.commits->size() >= 2) fail(BrokerIssue::responseInvalid);
  return metadata.commits->empty() ? nullptr : &metadata.commits->front();
}

// A state that is not listed gives unknown instead of failing, so a value new to this code does
// not cost the row.
BuildStatus rollupStatus(const std::optional<Metadata::Rollup>& rollup) {
  if (!rollup) return BuildStatus::unknown;
  const auto& state = rollup->state;
  if (state == "SUCCESS") return BuildStatus::success;
  if (state == "FAILURE" || state == "ERROR") return BuildStatus::failure;
  if (state == "PENDING" || state == "EXPECTED") return BuildStatus::pending;
  return BuildStatus::unknown;
}

// The viewer's latest pending review request; any doubt means none.
std::optional<std::string> scanReviewRequests(
    const std::vector<std::optional<Metadata::ReviewRequest>>& events,
    const std::string& accountID) {
  std::optional<std::pair<Date, std::string>> candidate;
  for (const auto& event : events) {
    // A malformed event ends the scan with no result, even if it concerns somebody else, because
    // it might have been the viewer's latest request.
    if (!event || !isValidNodeID(event->id)) return std::nullopt;
    auto time = parseTimestamp(event->createdAt);
    if (!time || !event->requestedReviewer) return std::nullopt;
    const auto& reviewer = *event->requestedReviewer;
    // Teams must be skipped before the id check below, since they come without an id and would
    // otherwise end the scan.
    if (reviewer.typeName == "Team") continue;
    if (!reviewer.id || !isValidNodeID(*reviewer.id)) return std::nullopt;
    if (*reviewer.id != accountID) continue;
    // Compares times instead of trusting the order of the list. With the viewer's requests at
    // 10:00 and 12:00, the one from 12:00 wins in either order.
    if (!candidate || *time > candidate->first) {
      candidate.emplace(*time, event->id);
    } else if (*time == candidate->first && event->id != candidate->second) {
      return std::nullopt;
    }
  }
  if (!candidate) return std::nullopt;
  return candidate->second;
}

// More lenient than scanReviewRequests: incomplete events are passed over, and a single request
// naming the account is enough, however old it is. Requests to a team have no id and do not count.
bool wasAskedForReview(const Metadata& metadata, const std::string& accountID) {
  if (!metadata.timelineItems) return false;
  return std::any_of(
      metadata.timelineItems->begin(), metadata.timelineItems->end(), [&](const auto& event) {
        return event && event->requestedReviewer && event->requestedReviewer->id == accountID;
      });
}

// APPROVED is not listed because viewerReviewFor settles approval first: if the latest submitted
// review is an approval, stillApproved is true and this function is not called.
std::optional<ViewerReview::State> reviewState(const std::optional<std::string>& state) {
  if (state == "COMMENTED") return ViewerReview::State::commented;
  if (state == "CHANGES_REQUESTED") return ViewerReview::State::changesRequested;
  if (state == "DISMISSED") return ViewerReview::State::dismissed;
  return std::nullopt;
}

// Approval stands until a later request for changes or dismissal.
bool stillApproved(const std::vector<const Metadata::Review*>& reviews) {
  // Walks back from the end, so the list must run from oldest to newest. Plain comments are passed
  // over: APPROVED then COMMENTED still counts as approved, while APPROVED then DISMISSED does
  // not.
  auto decisive = std::find_if(reviews.rbegin(), reviews.rend(), [](const Metadata::Review* r) {
    return r->state == "APPROVED" || r->state == "CHANGES_REQUESTED" || r->state == "DISMISSED";
  });
  return decisive != reviews.rend() && (*decisive)->state == "APPROVED";
}

// Skips pending drafts at the end of the list. A review without a state counts as submitted here,
// since an empty optional differs from "PENDING".
const Metadata::Review* latestSubmitted(const std::vector<const Metadata::Review*>& reviews) {
  auto submitted = std::find_if(reviews.rbegin(), reviews.rend(),
                                [](const Metadata::Review* r) { return r->state != "PENDING"; });
  return submitted != reviews.rend() ? *submitted : nullptr;
}

// Returns pointers into metadata in their original order, on which stillApproved and
// latestSubmitted depend; metadata must outlive them.
std::vector<const Metadata::Review*> viewerReviews(const Metadata& metadata,
                                                   const std::string& accountID) {
  std::vector<const Metadata::Review*> reviews;
  if (!metadata.viewerReviews) return reviews;
  for (const auto& review : *metadata.viewerReviews) {
    if (review && review->authorID == accountID) reviews.push_back(&*review);
  }
  return reviews;
}

// Exactly 30 days still counts as recent. A missing or unreadable updatedAt does not.
bool recentlyUpdated(const Metadata& metadata, Date now) {
  auto updated = timestamp(metadata.updatedAt);
  return updated && now - *updated <= kViewerReviewWindow;
}

// --- the metadata query ---

std::vector<std::string> sortedUniqueIDs(std::vector<std::string> ids) {
  // Sorting comes first because unique removes only neighbouring duplicates, and because
  // collectBatch runs a binary search on slices of this list.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  // One malformed id fails the whole fetch before a request is sent.
  if (!std::all_of(ids.begin(), ids.end(), [](const auto& id) { return isValidNodeID(id); })) {
    fail(BrokerIssue::responseInvalid);
  }
  return ids;
}

// Every node answers exactly one id of the batch, once over the whole query.
void collectBatch(const json::value& data, const std::vector<std::string>& batch,
                  std::map<std::string, PullMetadataNode>& nodes) {
  const auto& answered = requiredArray(asObject(data), "nodes");
  // Equal sizes, membership in the batch and no repeated id together prove that each requested id
  // got one answer. Dropping one of the three checks would let a missing pull request go
  // unnoticed.
  if (answered.size() != batch.size()) fail(BrokerIssue::responseInvalid);
  for (const auto& element : answered) {
    if (element.is_null()) fail(BrokerIssue::responseInvalid);
    auto node = decodePullMetadataNode(element);
    if (!std::binary_search(batch.begin(), batch.end(), node.id))
      fail(BrokerIssue::responseInvalid);
    // The id is copied out first, so the map key does not depend on a node that is being moved in
    // the same call.
    auto id = node.id;
    if (!nodes.emplace(std::move(id), std::move(node)).second) fail(BrokerIssue::responseInvalid);
  }
}

// --- rows ---

boost::uuids::uuid freshRowID() {
  // One generator per thread, because a random_generator must not be used from several threads at
  // once. Row ids are random, so the same pull request gets a new one each time its row is built.
  thread_local boost::uuids::random_generator generator;
  return generator();
}

// GitHub gives no author for a deleted account and shows "ghost" in its place, so the row does the
// same.
std::string authorLogin(const SearchNode& node) {
  return node.author ? node.author->login : std::string("ghost");
}

std::optional<std::string> authorID(const SearchNode& node) {
  return node.author ? node.author->id : std::nullopt;
}

// The members every search-based row shares.
ReviewRow searchRowBase(const SearchNode& node, const RepositoryName& repository,
                        const std::optional<std::string>& accountID) {
  ReviewRow row;
  row.id = freshRowID();
  row.repository = repository.value();
  row.number = node.number;
  row.title = text::prefixCharacters(node.title, kTitleCharacters);
  row.author = authorLogin(node);
  row.authorID = authorID(node);
  row.accountID = accountID;
  row.pullID = node.id;
  // The callers pass this same head to the status rules, so the row's revision and its build
  // status refer to one commit.
  row.revision = node.headRefOid;
  row.createdAt = timestamp(node.metadata.createdAt);
  row.updatedAt = timestamp(node.metadata.updatedAt);
  return row;
}

void setChecks(ReviewRow& row, CheckInterpretation checks) {
  row.checks = std::move(checks.checks);
  // Deployments are assigned only when there are some; otherwise the row's member keeps its
  // initial value.
  if (!checks.deployments.empty()) row.deployments = std::move(checks.deployments);
}

// The pull request and its metadata come from separate requests, and a push between them changes
// the head. isValid stands before canonical so that a malformed name is not canonicalised.
bool metadataMatches(const PullMetadataNode& node, const GitHubPull& pull,
                     const RepositoryName& repository) {
  return RepositoryName::isValid(node.nameWithOwner) &&
         RepositoryName::canonical(node.nameWithOwner) == repository &&
         node.number == pull.number && node.headRefOid == pull.head.sha;
}

// Looks at people alone; a request to one of the viewer's teams does not count. A missing list
// means not requested.
bool requestedFromViewer(const GitHubPull& pull, std::string_view login,
                         const std::optional<std::string>& accountID) {
  if (!pull.requested_reviewers) return false;
  return std::any_of(pull.requested_reviewers->begin(), pull.requested_reviewers->end(),
                     [&](const GitHubPerson& person) {
                       return isViewer(person.node_id, person.login, login, accountID);
                     });
}

ReviewRow pullRowBase(const GitHubPull& pull, const RepositoryName& repository,
                      const std::optional<std::string>& accountID) {
  ReviewRow row;
  row.id = freshRowID();
  row.repository = repository.value();
  row.number = pull.number;
  row.title = text::prefixCharacters(pull.title, kTitleCharacters);
  row.author = pull.user.login;
  row.authorID = pull.user.node_id;
  row.accountID = accountID;
  row.pullID = pull.node_id;
  row.revision = pull.head.sha;
  row.isDraft = pull.draft.value_or(false);
  row.createdAt = timestamp(pull.created_at);
  // Holds until repositoryRow finds matching metadata, so a pull request without any still gets a
  // row that states its checks are unavailable.
  row.checksCompleteness = CheckCompleteness::unavailable;
  return row;
}

}  // namespace

// --- decoding ---

GitHubPullMetadata decodePullMetadata(const json::value& value, StreamedCommitContexts* streamed) {
  const auto& object = asObject(value);
  Metadata metadata;
  metadata.commits = decodeCommits(object, streamed);
  // A timelineItems connection without "nodes" fails the decode, whereas viewerReviews and
  // activity then read as empty lists.
  metadata.timelineItems =
      connection<Metadata::ReviewRequest>(object, "timelineItems", true, decodeReviewRequest);
  metadata.viewerReviews =
      connection<Metadata::Review>(object, "viewerReviews", false, decodeReview);
  metadata.activity = connection<Metadata::Activity>(object, "activity", false, decodeActivity);
  metadata.reviewDecision = optionalString(object, "reviewDecision");
  metadata.createdAt = optionalString(object, "createdAt");
  metadata.updatedAt = optionalString(object, "updatedAt");
  return metadata;
}

// Here the id is required, because collectBatch uses it as the map key and to match the answer to
// the batch.
PullMetadataNode decodePullMetadataNode(const json::value& value) {
  const auto& object = asObject(value);
  const auto& repository = requiredObject(object, "repository");
  return {requiredString(object, "id"),
          requiredInteger(object, "number"),
          requiredString(repository, "nameWithOwner"),
          optionalBool(repository, "isArchived"),
          requiredString(object, "headRefOid"),
          decodePullMetadata(value)};
}

SearchNode decodeSearchNode(const json::value& value, StreamedCommitContexts* streamed) {
  const auto& object = asObject(value);
  SearchNode node;
  // Optional, unlike in decodePullMetadataNode: a search result without an id still makes a row,
  // just one without a pullID.
  node.id = optionalString(object, "id");
  node.number = requiredInteger(object, "number");
  node.title = requiredString(object, "title");
  if (auto author = optionalObject(object, "author")) {
    node.author =
        SearchNode::Author{requiredString(*author, "login"), optionalString(*author, "id")};
  }
  node.headRefOid = requiredString(object, "headRefOid");
  node.isDraft = requiredBool(object, "isDraft");
  node.state = requiredString(object, "state");
  const auto& repository = requiredObject(object, "repository");
  node.nameWithOwner = requiredString(repository, "nameWithOwner");
  node.isArchived = optionalBool(repository, "isArchived");
  node.metadata = decodePullMetadata(value, streamed);
  return node;
}

// --- the metadata query ---

boost::asio::awaitable<std::map<std::string, PullMetadataNode>> fetchPullMetadata(
    const GitHubGateway& gateway, std::vector<std::string> ids, std::string login,
    bool includeDeployments) {
  // ids and login are taken by value, so the coroutine owns them across its suspensions. gateway
  // is a reference and must outlive the whole fetch.
  auto sorted = sortedUniqueIDs(std::move(ids));
  std::map<std::string, PullMetadataNode> nodes;
  // No ids means no request and an empty map.
  if (sorted.empty()) co_return nodes;
  auto query = queries::pullMetadata(includeDeployments);
  for (size_t start = 0; start < sorted.size(); start += kBatchSize) {
    // The last batch may be short: with 60 ids and start at 50, end is min(60, 75) = 60, which
    // leaves 10.
    auto end = std::min(sorted.size(), start + kBatchSize);
    auto slice = std::span(sorted).subspan(start, end - start);
    std::vector<std::string> batch(slice.begin(), slice.end());
    json::array batchIDs(batch.begin(), batch.end());
    json::object variables{{"ids", std::move(batchIDs)}, {"viewer", login}};
    // The batches run one after another, and a failure in one discards the nodes gathered before
    // it. The batch strings are kept beside the JSON copy because collectBatch checks the answer
    // against them.
    auto data = co_await gateway.graphQL(query, std::move(variables));
    collectBatch(data, batch, nodes);
  }
  co_return nodes;
}

// --- row interpretation ---

StatusAndRequest statusAndRequest(const GitHubPullMetadata& metadata, std::string_view head,
                                  bool requested, const std::optional<std::string>& accountID) {
  // Tested before the head is compared, so an oversized list fails the answer even if its commit
  // is outdated.
  if (metadata.timelineItems && metadata.timelineItems->size() > kMaxRequestEvents) {
    fail(BrokerIssue::responseInvalid);
  }
  auto commit = onlyCommit(metadata);
  // Metadata for another commit gives the default result: neither its build status nor a request
  // id is taken over.
  if (!commit || commit->oid != head) return {};
  StatusAndRequest result{rollupStatus(commit->statusCheckRollup), std::nullopt};
  // The request id is looked for only while the viewer is asked to review and the account id is
  // well formed; otherwise it stays empty.
  if (requested && accountID && isValidNodeID(*accountID) && metadata.timelineItems) {
    result.reviewRequestID = scanReviewRequests(*metadata.timelineItems, *accountID);
  }
  return result;
}

CheckCompleteness completenessFor(const GitHubPullMetadata& metadata, std::string_view head) {
  auto commit = onlyCommit(metadata);
  if (!commit || commit->oid != head || !commit->statusCheckRollup ||
      !commit->statusCheckRollup->contexts) {
    return CheckCompleteness::unavailable;
  }
  const auto& contexts = *commit->statusCheckRollup->contexts;
  if (contexts.nodes.size() > kMaxContexts) fail(BrokerIssue::responseInvalid);
  if (!contexts.hasNextPage) return CheckCompleteness::unavailable;
  // A null context or one without a label makes the list unavailable, since not all of it could be
  // shown. An empty list passes, so no contexts and no next page counts as complete, and 50
  // labelled ones with a next page as truncated.
  bool labelled = std::all_of(contexts.nodes.begin(), contexts.nodes.end(), [](const auto& node) {
    return node && node->label() && !node->label()->empty();
  });
  if (!labelled) return CheckCompleteness::unavailable;
  return *contexts.hasNextPage ? CheckCompleteness::truncated : CheckCompleteness::complete;
}

// Three answers: approved, not yet approved, and nullopt when GitHub gives no decision or one not
// listed here.
std::optional<bool> approvalState(const std::optional<std::string>& reviewDecision) {
  if (reviewDecision == "APPROVED") return true;
  if (reviewDecision == "CHANGES_REQUESTED" || reviewDecision == "REVIEW_REQUIRED") return false;
  return std::nullopt;
}

std::optional<ViewerReview> viewerReviewFor(const GitHubPullMetadata& metadata,
                                            const std::optional<std::string>& accountID, Date now) {
  // Each condition hides the viewer's review instead of failing: an unusable account id, no update
  // within 30 days, or no request to this account on record.
  if (!accountID || !isValidNodeID(*accountID) || !recentlyUpdated(metadata, now)) {
    return std::nullopt;
  }
  if (!wasAskedForReview(metadata, *accountID)) return std::nullopt;
  auto reviews = viewerReviews(metadata, *accountID);
  // State and commit can come from different reviews. An approval of commit A followed by a
  // comment on commit B gives approved, with B as the commit and the comment's time as
  // submittedAt.
  bool approved = stillApproved(reviews);
  auto latest = latestSubmitted(reviews);
  if (!latest || !latest->commitOid || !isRevision(*latest->commitOid)) return std::nullopt;
  auto state = approved ? std::optional(ViewerReview::State::approved) : reviewState(latest->state);
  if (!state) return std::nullopt;
  auto submittedAt = timestamp(latest->submittedAt);
  return ViewerReview{*state, *latest->commitOid, hasNewComments(metadata, accountID, submittedAt),
                      submittedAt};
}

bool hasNewComments(const GitHubPullMetadata& metadata, const std::optional<std::string>& accountID,
                    std::optional<Date> submittedAt) {
  if (!submittedAt || !metadata.activity) return false;
  // The cutoff starts at the review and moves on to the viewer's latest activity, because a reply
  // shows that earlier comments were seen. With a review at 10:00, another's comment at 12:00 and
  // the viewer's reply at 15:00, nothing is new; a comment at 16:00 would be.
  Date cutoff = *submittedAt;
  std::vector<Date> others;
  for (const auto& node : *metadata.activity) {
    if (!node || !node->author) continue;
    auto time = timestamp(node->submittedAt ? node->submittedAt : node->createdAt);
    if (!time) continue;
    if (sameText(node->author->id, accountID)) {
      cutoff = later(cutoff, *time);
    } else if (node->author->typeName != "Bot") {
      others.push_back(*time);
    }
  }
  // Compared after the loop, when the cutoff is final, so the order of the activity list does not
  // matter.
  return std::any_of(others.begin(), others.end(), [&](Date time) { return time > cutoff; });
}

// --- row builders ---

ReviewRow searchRow(const SearchNode& node, const RepositoryName& repository, bool requested,
                    std::string_view login, const std::optional<std::string>& accountID,
                    Date /*now*/) {
  ReviewRow row = searchRowBase(node, repository, accountID);
  const auto& metadata = node.metadata;
  row.isDraft = node.isDraft;
  row.isAuthor = isViewer(authorID(node), authorLogin(node), login, accountID);
  row.requested = requested;
  auto status = statusAndRequest(metadata, node.headRefOid, requested, accountID);
  row.buildStatus = status.status;
  row.reviewRequestID = std::move(status.reviewRequestID);
  setChecks(row, interpretChecks(metadata, node.headRefOid));
  row.checksCompleteness = completenessFor(metadata, node.headRefOid);
  // The overall decision is filled in only on the viewer's own pull requests; on other rows
  // fullyApproved is left alone.
  if (row.isAuthor) row.fullyApproved = approvalState(metadata.reviewDecision);
  return row;
}

std::optional<ReviewRow> reviewedRow(const SearchNode& node, const RepositoryName& repository,
                                     std::string_view /*login*/,
                                     const std::optional<std::string>& accountID, Date now) {
  const auto& metadata = node.metadata;
  ReviewRow row = searchRowBase(node, repository, accountID);
  try {
    // Passes false for requested, so no request id is looked for. A malformed answer drops this
    // row instead of failing the whole list.
    row.buildStatus = statusAndRequest(metadata, node.headRefOid, false, accountID).status;
    setChecks(row, interpretChecks(metadata, node.headRefOid));
  } catch (const BrokerFailure&) {
    return std::nullopt;
  }
  // Caught separately, so that a failure here, such as more than 50 contexts, clears the
  // completeness but keeps the row.
  try {
    row.checksCompleteness = completenessFor(metadata, node.headRefOid);
  } catch (const BrokerFailure&) {
    row.checksCompleteness.reset();
  }
  row.viewerReview = viewerReviewFor(metadata, accountID, now);
  // This row exists to show the viewer's review, so without one there is no row.
  if (!row.viewerReview) return std::nullopt;
  return row;
}

std::optional<ReviewRow> repositoryRow(const GitHubPull& pull, const RepositoryName& repository,
                                       const std::map<std::string, PullMetadataNode>& metadata,
                                       std::string_view login,
                                       const std::optional<std::string>& accountID, Date now) {
  const PullMetadataNode* node = nullptr;
  if (pull.node_id) {
    // The map is keyed by node id; a pull request without an id or without an entry still gets its
    // row, with no metadata applied.
    auto found = metadata.find(*pull.node_id);
    if (found != metadata.end()) node = &found->second;
  }
  // Only a certain true drops the row; if GitHub did not say whether the repository is archived,
  // the row stays.
  if (node && node->isArchived == true) return std::nullopt;
  ReviewRow row = pullRowBase(pull, repository, accountID);
  row.requested = requestedFromViewer(pull, login, accountID);
  row.isAuthor = isViewer(pull.user.node_id, pull.user.login, login, accountID);
  const auto& head = pull.head.sha;
  // Status, request id and checks are taken only if repository, number and head all agree with the
  // pull request.
  if (node && metadataMatches(*node, pull, repository)) {
    auto status = statusAndRequest(node->metadata, head, row.requested, accountID);
    row.buildStatus = status.status;
    row.reviewRequestID = std::move(status.reviewRequestID);
    setChecks(row, interpretChecks(node->metadata, head));
    row.checksCompleteness = completenessFor(node->metadata, head);
  }
  if (node && node->headRefOid == head) {
    if (row.isAuthor) {
      row.fullyApproved = approvalState(node->metadata.reviewDecision);
    } else if (!row.requested) {
      row.viewerReview = viewerReviewFor(node->metadata, accountID, now);
    }
  }
  return row;
}

}  // namespace zarvopr
