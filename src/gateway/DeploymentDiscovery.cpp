#include "gateway/DeploymentDiscovery.h"

#include <boost/json.hpp>
#include <map>
#include <set>

#include "gateway/DeploymentInterpreter.h"
#include "gateway/GitHubGateway.h"
#include "gateway/JsonRead.h"
#include "gateway/QueryTexts.h"
#include "gateway/SafeLink.h"
#include "platform/Cancellation.h"
#include "wire/Failure.h"
#include "wire/Syntax.h"
#include "wire/Text.h"

namespace zarvopr {

namespace queries {

std::string deployments() {
  return R"(query GHZarvoDeployments($ids: [ID!]!) {
  nodes(ids: $ids) { ... on PullRequest {
    id headRefOid commits(last: 1) { nodes { commit { oid deployments(first: 10) {
      pageInfo { hasNextPage } nodes { id commitOid environment latestStatus { state environmentUrl logUrl } }
    } } } }
  } }
})";
}

}  // namespace queries

namespace {

namespace json = boost::json;

constexpr size_t kMaxPulls = 25;
constexpr size_t kMaxDeployments = 10;
constexpr size_t kEnvironmentCharacters = 80;
constexpr size_t kMaxEnvironmentBytes = 400;

struct Status {
  std::string state;
  std::optional<std::string> environmentUrl;
  std::optional<std::string> logUrl;
  bool operator==(const Status&) const = default;
};

struct Deployment {
  std::string id;
  std::string commitOid;
  std::optional<std::string> environment;
  std::optional<Status> latestStatus;
};

struct Deployments {
  std::optional<bool> hasNextPage;  // absent when pageInfo is absent
  std::vector<std::optional<Deployment>> nodes;
};

struct Commit {
  std::string oid;
  std::optional<Deployments> deployments;
};

struct PullNode {
  std::string id;
  std::string headRefOid;
  std::vector<Commit> commits;
};

using jsonRead::asObject;
using jsonRead::nullableList;
using jsonRead::optionalObject;
using jsonRead::optionalString;
using jsonRead::requiredArray;
using jsonRead::requiredBool;
using jsonRead::requiredObject;
using jsonRead::requiredString;

Deployment decodeDeployment(const json::object& object) {
  Deployment deployment{requiredString(object, "id"), requiredString(object, "commitOid"),
                        optionalString(object, "environment"), std::nullopt};
  if (auto status = optionalObject(object, "latestStatus")) {
    deployment.latestStatus =
        Status{requiredString(*status, "state"), optionalString(*status, "environmentUrl"),
               optionalString(*status, "logUrl")};
  }
  return deployment;
}

Deployments decodeDeployments(const json::object& object) {
  Deployments deployments;
  if (auto page = optionalObject(object, "pageInfo")) {
    deployments.hasNextPage = requiredBool(*page, "hasNextPage");
  }
  deployments.nodes = nullableList<Deployment>(requiredArray(object, "nodes"), decodeDeployment);
  return deployments;
}

PullNode decodePullNode(const json::object& object) {
  PullNode node{requiredString(object, "id"), requiredString(object, "headRefOid"), {}};
  for (const auto& element : requiredArray(requiredObject(object, "commits"), "nodes")) {
    const auto& commit = requiredObject(asObject(element), "commit");
    Commit decoded{requiredString(commit, "oid"), std::nullopt};
    if (auto deployments = optionalObject(commit, "deployments")) {
      decoded.deployments = decodeDeployments(*deployments);
    }
    node.commits.push_back(std::move(decoded));
  }
  return node;
}

bool tooManyDeployments(const PullNode& node) {
  for (const auto& commit : node.commits) {
    if (commit.deployments && commit.deployments->nodes.size() > kMaxDeployments) return true;
  }
  return false;
}

// One node per id sent, none null, none unrequested or repeated; a pull with
// more than 10 deployments abandons the step. Throws on any of these.
std::map<std::string, PullNode> decodeAnswer(const json::value& data,
                                             const std::vector<std::string>& ids) {
  const auto& nodes = requiredArray(asObject(data), "nodes");
  if (nodes.size() != ids.size()) fail(BrokerIssue::responseInvalid);
  std::set<std::string, std::less<>> requested(ids.begin(), ids.end());
  std::map<std::string, PullNode> answered;
  for (const auto& element : nodes) {
    if (element.is_null()) fail(BrokerIssue::responseInvalid);
    auto node = decodePullNode(asObject(element));
    if (!requested.contains(node.id) || tooManyDeployments(node))
      fail(BrokerIssue::responseInvalid);
    auto id = node.id;
    if (!answered.emplace(std::move(id), std::move(node)).second)
      fail(BrokerIssue::responseInvalid);
  }
  return answered;
}

// --- selection ---

std::vector<std::string> selectPullIDs(const std::vector<ReviewRow>& rows) {
  std::vector<const ReviewRow*> ordered;
  for (bool reviewed : {false, true}) {
    for (const auto& row : rows) {
      if (row.viewerReview.has_value() == reviewed) ordered.push_back(&row);
    }
  }
  std::vector<std::string> ids;
  std::set<std::string, std::less<>> seen;
  for (const ReviewRow* row : ordered) {
    if (ids.size() == kMaxPulls) break;
    if (!row->accountID || !isValidNodeID(*row->accountID)) continue;
    if (!row->pullID || !isValidNodeID(*row->pullID)) continue;
    if (seen.insert(*row->pullID).second) ids.push_back(*row->pullID);
  }
  return ids;
}

// --- merging ---

std::optional<std::string> environmentOf(const Deployment& deployment) {
  const auto& environment = deployment.environment;
  if (!environment || environment->empty() || environment->size() > kMaxEnvironmentBytes) {
    return std::nullopt;
  }
  return text::prefixCharacters(*environment, kEnvironmentCharacters);
}

void addDestination(std::vector<CheckDestination>& destinations,
                    const std::optional<std::string>& url, CheckLinkRole role) {
  auto link = url ? safeLink(*url) : std::nullopt;
  if (!link) return;
  destinations.push_back(
      {std::move(link->url), role, CheckLinkProvenance::githubDeploymentStatus, std::nullopt});
}

DeploymentItem bareItem(const std::string& id, const std::string& revision) {
  DeploymentItem item;
  item.source = DeploymentSource::githubDeployment;
  item.sourceID = id;
  item.revision = revision;
  return item;
}

DeploymentItem githubItem(const Deployment& deployment, const std::string& revision) {
  DeploymentItem item = bareItem(deployment.id, revision);
  item.environment = environmentOf(deployment);
  if (const auto& status = deployment.latestStatus) {
    item.reportedState = deployments::reportedToken(status->state);
    addDestination(item.destinations, status->environmentUrl, CheckLinkRole::deployment);
    addDestination(item.destinations, status->logUrl, CheckLinkRole::logs);
  }
  return item;
}

bool sameDeployment(const Deployment& a, const Deployment& b) {
  return a.commitOid == b.commitOid && a.environment == b.environment &&
         a.latestStatus == b.latestStatus;
}

struct GitHubItems {
  std::vector<DeploymentItem> items;
  bool complete = false;
};

GitHubItems githubItems(const Deployments& answer, const std::string& revision) {
  GitHubItems result{{}, answer.hasNextPage.has_value()};
  std::map<std::string, std::pair<size_t, const Deployment*>, std::less<>> seen;
  for (const auto& node : answer.nodes) {
    if (!node || !isValidNodeID(node->id) || node->commitOid != revision) {
      result.complete = false;
      continue;
    }
    auto [earlier, first] = seen.try_emplace(node->id, result.items.size(), &*node);
    if (!first) {
      result.complete = false;
      auto [index, deployment] = earlier->second;
      if (!sameDeployment(*deployment, *node)) result.items[index] = bareItem(node->id, revision);
      continue;
    }
    result.items.push_back(githubItem(*node, revision));
  }
  return result;
}

// GitHub's own deployments of the head commit win over those read from checks.
std::vector<DeploymentItem> mergedDeployments(const ReviewRow& row,
                                              std::vector<DeploymentItem> github) {
  std::erase_if(github, [&](const auto& item) { return item.revision != row.revision; });
  if (!github.empty() || !row.deployments) return github;
  std::vector<DeploymentItem> others;
  for (const auto& item : *row.deployments) {
    if (item.source != DeploymentSource::githubDeployment && item.revision == row.revision) {
      others.push_back(item);
    }
  }
  return others;
}

const Deployments* headDeployments(const ReviewRow& row,
                                   const std::map<std::string, PullNode>& answered) {
  if (!row.pullID) return nullptr;
  auto found = answered.find(*row.pullID);
  if (found == answered.end()) return nullptr;
  const auto& node = found->second;
  if (node.headRefOid != row.revision || node.commits.size() != 1) return nullptr;
  const auto& commit = node.commits.front();
  if (commit.oid != row.revision || !commit.deployments) return nullptr;
  return &*commit.deployments;
}

void mergeInto(ReviewRow& row, const Deployments& answer) {
  auto github = githubItems(answer, row.revision);
  row.deployments = mergedDeployments(row, std::move(github.items));
  if (!github.complete) {
    row.deploymentCompleteness = CheckCompleteness::unavailable;
  } else {
    row.deploymentCompleteness =
        *answer.hasNextPage ? CheckCompleteness::truncated : CheckCompleteness::complete;
  }
}

}  // namespace

boost::asio::awaitable<std::vector<ReviewRow>> attachDeployments(const GitHubGateway& gateway,
                                                                 std::vector<ReviewRow> rows) {
  auto ids = selectPullIDs(rows);
  if (ids.empty()) co_return rows;
  std::optional<std::map<std::string, PullNode>> answered;
  try {
    json::object variables{{"ids", json::array(ids.begin(), ids.end())}};
    auto data = co_await gateway.graphQL(queries::deployments(), std::move(variables));
    answered = decodeAnswer(data, ids);
  } catch (const Cancelled&) {
    throw;
  } catch (const std::exception&) {
    // The step is an extra: its failures leave the rows as they came.
  }
  if (!answered) {
    // A cancellation that arrived during the request reaches us as a failure.
    co_await throwIfCancelled();
    co_return rows;
  }
  for (auto& row : rows) {
    if (auto deployments = headDeployments(row, *answered)) mergeInto(row, *deployments);
  }
  co_return rows;
}

}  // namespace zarvopr
