#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>
#include <exception>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "gateway/DeploymentDiscovery.h"
#include "gateway/GitHubGateway.h"
#include "gateway/JsonRead.h"
#include "gateway/ListStreamingParser.h"
#include "gateway/PullMetadata.h"
#include "gateway/QueryTexts.h"
#include "platform/Cancellation.h"
#include "wire/Failure.h"
#include "wire/Syntax.h"
#include "wire/Text.h"
#include "wire/Timestamp.h"

namespace zarvopr {
namespace {

namespace asio = boost::asio;
namespace json = boost::json;

constexpr size_t kSearchPage = 100;
constexpr size_t kRestPage = 100;
constexpr int kMaxRestPages = 5;
constexpr size_t kRepositoriesInFlight = 4;
constexpr double kReviewedWindow = 2592000;  // 30 days

constexpr std::string_view kInboxHead =
    R"(query GHZarvoInbox($requested: String!, $authored: String!, $reviewed: String!, $viewer: String!) {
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
    ... on CheckRun { id name detailsUrl status conclusion )";
constexpr std::string_view kInboxTail =
    R"(deployment { id commitOid } checkSuite { app { slug } } }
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
} } })";

// --- decoding ---

using jsonRead::asObject;
using jsonRead::optionalObject;
using jsonRead::parseAnswer;
using jsonRead::requiredArray;
using jsonRead::requiredBool;
using jsonRead::requiredInteger;
using jsonRead::requiredObject;

std::optional<SearchNode> decodeLeniently(const json::value& node,
                                          StreamedCommitContexts* streamed) {
  if (node.is_null()) return std::nullopt;
  try {
    return decodeSearchNode(node, streamed);
  } catch (const BrokerFailure&) {
    return std::nullopt;
  }
}

// --- search mode ---

json::object searchVariables(const std::string& login, Date now) {
  const std::string since = formatCalendarDate(now - kReviewedWindow);
  const std::string open = "is:pr is:open archived:false ";
  json::object variables;
  variables["requested"] = open + "review-requested:" + login + " sort:updated-desc";
  variables["authored"] = open + "author:" + login + " sort:updated-desc";
  variables["reviewed"] = open + "reviewed-by:" + login + " -review-requested:" + login +
                          " -author:" + login + " updated:>=" + since + " sort:updated-desc";
  variables["viewer"] = login;
  return variables;
}

int64_t saturatingAdd(int64_t total, int64_t more) {
  if (total > std::numeric_limits<int64_t>::max() - more)
    return std::numeric_limits<int64_t>::max();
  return total + more;
}

// A search's counts; its nodes become rows as they are read.
struct SearchCounts {
  int64_t issueCount = 0;
  bool hasNextPage = false;
  size_t nodes = 0;
};

// What GitHub counted but did not return; a count GitHub inflates beyond the
// page still marks the inbox as cut even though nothing is known to be missing.
class LimitAccount {
 public:
  void add(const SearchCounts& counts) {
    if (counts.issueCount < 0 || counts.nodes > kSearchPage) fail(BrokerIssue::responseInvalid);
    if (!counts.hasNextPage && counts.issueCount <= int64_t(kSearchPage)) return;
    hit_ = true;
    const int64_t missing = counts.issueCount - int64_t(counts.nodes);
    if (missing > 0) notLoaded_ = saturatingAdd(notLoaded_, missing);
  }

  std::optional<InboxLimit> limit() const {
    if (!hit_) return std::nullopt;
    InboxLimit limit;
    if (notLoaded_ > 0) limit.notLoaded = notLoaded_;
    return limit;
  }

 private:
  bool hit_ = false;
  int64_t notLoaded_ = 0;
};

std::string mergeKey(const RepositoryName& repository, int64_t number) {
  return repository.value() + "#" + std::to_string(number);
}

using MergedRows = std::map<std::string, ReviewRow>;
using KeyedRow = std::pair<std::string, ReviewRow>;

enum SearchList : size_t { kRequested, kAuthored, kReviewed };

// What one search's nodes amounted to as they were read. Nothing is concluded
// until the whole answer is in: the envelope's errors outrank anything a node
// says, and a malformed answer is reported as such wherever it is malformed.
struct StreamedSearch {
  size_t nodes = 0;
  bool undecodable = false;  // a node failed the strict decode
  std::exception_ptr rowFailure;
  std::vector<KeyedRow> rows;  // in answer order, before the merge
};

bool viewerIsAuthor(const SearchNode& node, const std::string& login,
                    const std::optional<std::string>& accountID) {
  if (accountID) return node.author && node.author->id == accountID;
  const std::string author = node.author ? node.author->login : "ghost";
  return text::lowercase(author) == text::lowercase(login);
}

std::optional<RepositoryName> canonicalOrNone(std::string_view name) {
  try {
    return RepositoryName::canonical(name);
  } catch (const BrokerFailure&) {
    return std::nullopt;
  }
}

// Turns each search node into its row while the answer is read, so that only
// one node's tree exists at a time.
class SearchCollector final : public ListConsumer {
 public:
  SearchCollector(const std::string& login, const std::optional<std::string>& accountID, Date now)
      : login_(login), accountID_(accountID), now_(now) {}

  void listBegins(size_t list) override { searches_[list] = {}; }

  StreamedLists lists() {
    return {
        .paths = {{"data", "requested", "nodes"},
                  {"data", "authored", "nodes"},
                  {"data", "reviewed", "nodes"}},
        // Nine tenths of an answer are check contexts: they are read as events.
        .innerPath = {"commits", "nodes", "*", "commit", "statusCheckRollup", "contexts", "nodes"},
        .reader = &contexts_};
  }

  void element(size_t list, size_t index, const json::value& element) override {
    StreamedCommitContexts contexts = contexts_.take();
    StreamedSearch& search = searches_[list];
    ++search.nodes;
    if (list == kReviewed) {
      // Only the first page's worth of nodes is looked at.
      if (index < kSearchPage) addReviewed(element, contexts, search);
      return;
    }
    if (element.is_null()) return;
    std::optional<SearchNode> node;
    try {
      node = decodeSearchNode(element, &contexts);
    } catch (const BrokerFailure&) {
      search.undecodable = true;
      return;
    }
    if (search.undecodable || search.rowFailure) return;
    try {
      addRow(*node, list == kRequested, search);
    } catch (...) {
      search.rowFailure = std::current_exception();
    }
  }

  const StreamedSearch& search(SearchList list) const { return searches_[list]; }
  std::vector<KeyedRow> takeRows(SearchList list) { return std::move(searches_[list].rows); }

 private:
  void addRow(const SearchNode& node, bool requested, StreamedSearch& search) const {
    if (node.number < 1 || node.state != "OPEN") fail(BrokerIssue::responseInvalid);
    const RepositoryName repository = RepositoryName::canonical(node.nameWithOwner);
    if (!isRevision(node.headRefOid)) fail(BrokerIssue::responseInvalid);
    if (node.isArchived == true) return;
    ReviewRow row = searchRow(node, repository, requested, login_, accountID_, now_);
    search.rows.emplace_back(mergeKey(repository, node.number), std::move(row));
  }

  // Pull requests the viewer merely reviewed are a courtesy: one that cannot
  // be read is left out rather than costing the whole inbox.
  void addReviewed(const json::value& element, StreamedCommitContexts& contexts,
                   StreamedSearch& search) const {
    const std::optional<SearchNode> node = decodeLeniently(element, &contexts);
    if (!node || node->number < 1 || node->state != "OPEN" || node->isDraft ||
        node->isArchived == true) {
      return;
    }
    const auto repository = canonicalOrNone(node->nameWithOwner);
    if (!repository || !isRevision(node->headRefOid)) return;
    if (viewerIsAuthor(*node, login_, accountID_)) return;
    std::optional<ReviewRow> row;
    try {
      row = reviewedRow(*node, *repository, login_, accountID_, now_);
    } catch (const BrokerFailure&) {
      return;
    }
    if (row) search.rows.emplace_back(mergeKey(*repository, node->number), std::move(*row));
  }

  const std::string& login_;
  const std::optional<std::string>& accountID_;
  Date now_;
  std::array<StreamedSearch, 3> searches_;
  CheckContextReader contexts_;
};

// Strict: throws BrokerFailure(responseInvalid) for a missing member or one of
// the wrong type. The nodes list arrives empty:
// its nodes were streamed.
SearchCounts countsOf(const json::object& search, const StreamedSearch& streamed) {
  SearchCounts counts;
  counts.issueCount = requiredInteger(search, "issueCount");
  counts.hasNextPage = requiredBool(requiredObject(search, "pageInfo"), "hasNextPage");
  requiredArray(search, "nodes");
  if (streamed.undecodable) fail(BrokerIssue::responseInvalid);
  counts.nodes = streamed.nodes;
  return counts;
}

// Earlier searches win a pull request: requested, then authored, then reviewed.
void merge(std::vector<KeyedRow> rows, MergedRows& merged) {
  for (auto& [key, row] : rows) merged.try_emplace(std::move(key), std::move(row));
}

std::vector<ReviewRow> sortedByRepository(MergedRows merged) {
  std::vector<ReviewRow> rows;
  rows.reserve(merged.size());
  for (auto& entry : merged) rows.push_back(std::move(entry.second));
  std::sort(rows.begin(), rows.end(), [](const ReviewRow& a, const ReviewRow& b) {
    if (a.repository != b.repository) return a.repository < b.repository;
    return a.number > b.number;
  });
  return rows;
}

// The failures come in the order of a full decode (every node, then the
// searches' members), then the counts, then the rows.
GitHubGateway::InboxResult searchRows(const json::value& data, SearchCollector& collector) {
  const json::object& object = asObject(data);
  const SearchCounts requested =
      countsOf(requiredObject(object, "requested"), collector.search(kRequested));
  const SearchCounts authored =
      countsOf(requiredObject(object, "authored"), collector.search(kAuthored));
  const json::object* reviewed = optionalObject(object, "reviewed");
  if (reviewed) requiredArray(*reviewed, "nodes");
  LimitAccount account;
  account.add(requested);
  account.add(authored);
  for (SearchList list : {kRequested, kAuthored}) {
    if (collector.search(list).rowFailure) {
      std::rethrow_exception(collector.search(list).rowFailure);
    }
  }
  MergedRows merged;
  merge(collector.takeRows(kRequested), merged);
  merge(collector.takeRows(kAuthored), merged);
  if (reviewed) merge(collector.takeRows(kReviewed), merged);
  return {sortedByRepository(std::move(merged)), account.limit()};
}

asio::awaitable<GitHubGateway::InboxResult> searchInbox(const GitHubGateway& gateway,
                                                        const std::string& login,
                                                        const std::optional<std::string>& accountID,
                                                        bool includeDeployments, Date now) {
  if (!isValidLogin(login)) fail(BrokerIssue::responseInvalid);
  SearchCollector collector(login, accountID, now);
  const StreamedLists lists = collector.lists();
  const json::value data = co_await gateway.graphQLStreaming(
      queries::inbox(includeDeployments), searchVariables(login, now), lists, collector);
  auto result = searchRows(data, collector);
  co_return result;
}

// --- repository mode ---

struct RepositoryRows {
  std::vector<ReviewRow> rows;
  bool truncated = false;
};

asio::awaitable<RepositoryRows> loadRepository(const GitHubGateway& gateway,
                                               const RepositoryName& repository,
                                               const std::string& login,
                                               const std::optional<std::string>& accountID,
                                               bool includeDeployments, Date now) {
  GitHubGateway::OpenPulls open = co_await gateway.listOpenPulls(repository);
  std::vector<std::string> ids;
  for (const GitHubPull& pull : open.pulls) {
    if (pull.node_id) ids.push_back(*pull.node_id);
  }
  const auto metadata =
      co_await fetchPullMetadata(gateway, std::move(ids), login, includeDeployments);
  RepositoryRows result;
  result.truncated = open.truncated;
  for (const GitHubPull& pull : open.pulls) {
    auto row = repositoryRow(pull, repository, metadata, login, accountID, now);
    if (row) result.rows.push_back(std::move(*row));
  }
  co_return result;
}

// Shared by the workers of one load. They run on the caller's executor, which
// may be multi-threaded, so the next index is taken atomically; each result
// slot is written by exactly one worker.
struct RepositoryWork {
  const GitHubGateway& gateway;
  const std::vector<RepositoryName>& repositories;
  const std::string& login;
  const std::optional<std::string>& accountID;
  bool includeDeployments;
  Date now;
  const GitHubGateway::InboxProgress& progress;
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  std::vector<std::optional<RepositoryRows>> results;
};

asio::awaitable<void> repositoryWorker(RepositoryWork& work) {
  co_await beginTask();
  for (;;) {
    co_await throwIfCancelled();
    const size_t index = work.next.fetch_add(1);
    if (index >= work.repositories.size()) co_return;
    work.results[index] =
        co_await loadRepository(work.gateway, work.repositories[index], work.login, work.accountID,
                                work.includeDeployments, work.now);
    const size_t done = work.done.fetch_add(1) + 1;
    if (work.progress) work.progress(done, work.repositories.size());
  }
}

// The first failure in completion order is the cause; the others are the
// cancellation it set off.
void rethrowFirstFailure(const std::vector<size_t>& order,
                         const std::vector<std::exception_ptr>& failures) {
  for (size_t index : order) {
    if (failures[index]) std::rethrow_exception(failures[index]);
  }
}

asio::awaitable<GitHubGateway::InboxResult> repositoryInbox(
    const GitHubGateway& gateway, const std::vector<RepositoryName>& repositories,
    const std::string& login, const std::optional<std::string>& accountID, bool includeDeployments,
    Date now, const GitHubGateway::InboxProgress& progress) {
  RepositoryWork work{gateway, repositories, login, accountID, includeDeployments,
                      now,     progress,     {},    {},        {}};
  work.results.resize(repositories.size());
  if (progress) progress(0, repositories.size());

  const auto executor = co_await asio::this_coro::executor;
  using Worker = decltype(asio::co_spawn(executor, repositoryWorker(work), asio::deferred));
  std::vector<Worker> workers;
  const size_t count = std::min(kRepositoriesInFlight, repositories.size());
  for (size_t index = 0; index < count; ++index) {
    workers.push_back(asio::co_spawn(executor, repositoryWorker(work), asio::deferred));
  }
  auto [order, failures] =
      co_await asio::experimental::make_parallel_group(std::move(workers))
          .async_wait(asio::experimental::wait_for_one_error(), asio::use_awaitable);
  // A cancelled load may see its children fail in many ways; report why it
  // ended.
  co_await throwIfCancelled();
  rethrowFirstFailure(order, failures);

  GitHubGateway::InboxResult result;
  bool truncated = false;
  for (auto& repository : work.results) {
    truncated = truncated || repository->truncated;
    for (ReviewRow& row : repository->rows) result.rows.push_back(std::move(row));
  }
  if (truncated) result.limit = InboxLimit{};
  co_return result;
}

// --- listing ---

std::string pullsRoute(const RepositoryName& repository, int page) {
  return "/repos/" + repository.value() +
         "/pulls?state=open&per_page=100&page=" + std::to_string(page);
}

// Adds one page to `byNumber`; returns the page's length.
size_t addPage(std::string_view body, std::map<int64_t, GitHubPull, std::greater<>>& byNumber) {
  const json::value parsed = parseAnswer(body);
  if (!parsed.is_array() || parsed.get_array().size() > kRestPage) {
    fail(BrokerIssue::responseInvalid);
  }
  for (const json::value& element : parsed.get_array()) {
    GitHubPull pull = decodeGitHubPull(element);
    if (!isRevision(pull.head.sha) || pull.number < 1) fail(BrokerIssue::responseInvalid);
    // A pull request can move between pages while they are read; the later
    // sighting is the fresher one.
    byNumber.insert_or_assign(pull.number, std::move(pull));
  }
  return parsed.get_array().size();
}

}  // namespace

std::string queries::inbox(bool includeDeployments) {
  std::string text(kInboxHead);
  if (includeDeployments) text += "summary ";
  text += kInboxTail;
  return text;
}

asio::awaitable<GitHubGateway::InboxResult> GitHubGateway::fetchInbox(
    std::vector<RepositoryName> repositories, std::string login,
    std::optional<std::string> accountID, bool includeDeployments, Date now,
    InboxProgress progress) const {
  InboxResult result;
  if (repositories.empty()) {
    result = co_await searchInbox(*this, login, accountID, includeDeployments, now);
  } else {
    result = co_await repositoryInbox(*this, repositories, login, accountID, includeDeployments,
                                      now, progress);
  }
  if (includeDeployments) result.rows = co_await attachDeployments(*this, std::move(result.rows));
  co_return result;
}

asio::awaitable<GitHubGateway::OpenPulls> GitHubGateway::listOpenPulls(
    const RepositoryName& repository) const {
  std::map<int64_t, GitHubPull, std::greater<>> byNumber;
  OpenPulls result;
  for (int page = 1;; ++page) {
    const std::string body = co_await request(pullsRoute(repository, page));
    if (addPage(body, byNumber) < kRestPage) break;
    if (page == kMaxRestPages) {
      result.truncated = true;
      break;
    }
  }
  result.pulls.reserve(byNumber.size());
  for (auto& entry : byNumber) result.pulls.push_back(std::move(entry.second));
  co_return result;
}

}  // namespace zarvopr
