#include "gateway/CheckInterpretation.h"

#include <algorithm>
#include <array>

#include "gateway/DeploymentInterpreter.h"
#include "gateway/SafeLink.h"
#include "wire/Failure.h"
#include "wire/Syntax.h"
#include "wire/Text.h"

namespace zarvopr {
namespace {

constexpr size_t kMaxContexts = 50;
constexpr size_t kNameCharacters = 80;

template <size_t N>
bool oneOf(const std::optional<std::string>& value, const std::array<std::string_view, N>& list) {
  return value && std::find(list.begin(), list.end(), *value) != list.end();
}

BuildStatus runState(const CheckContext& run) {
  constexpr std::array<std::string_view, 5> kPending = {"QUEUED", "IN_PROGRESS", "WAITING",
                                                        "PENDING", "REQUESTED"};
  constexpr std::array<std::string_view, 7> kFailure = {
      "FAILURE", "TIMED_OUT", "CANCELLED", "ACTION_REQUIRED", "STARTUP_FAILURE", "STALE", "ERROR"};
  if (oneOf(run.status, kPending)) return BuildStatus::pending;
  if (run.status != "COMPLETED") return BuildStatus::unknown;
  if (run.conclusion == "SUCCESS") return BuildStatus::success;
  if (oneOf(run.conclusion, kFailure)) return BuildStatus::failure;
  return BuildStatus::unknown;
}

BuildStatus statusContextState(const CheckContext& status) {
  if (status.state == "SUCCESS") return BuildStatus::success;
  if (status.state == "FAILURE" || status.state == "ERROR") return BuildStatus::failure;
  if (status.state == "PENDING" || status.state == "EXPECTED") return BuildStatus::pending;
  return BuildStatus::unknown;
}

// The head commit's context nodes; null when the commit is another.
const std::vector<std::optional<CheckContext>>* headNodes(const GitHubPullMetadata& metadata,
                                                          std::string_view head) {
  if (!metadata.commits) return nullptr;
  if (metadata.commits->size() >= 2) fail(BrokerIssue::responseInvalid);
  if (metadata.commits->empty() || metadata.commits->front().oid != head) return nullptr;
  const auto& rollup = metadata.commits->front().statusCheckRollup;
  if (!rollup || !rollup->contexts) return nullptr;
  const auto& nodes = rollup->contexts->nodes;
  if (nodes.size() > kMaxContexts) fail(BrokerIssue::responseInvalid);
  return &nodes;
}

void addMainLink(PullCheck& check, const CheckContext& context, std::string url) {
  if (context.isCheckRun()) {
    check.links->push_back(
        {url, CheckLinkRole::details, CheckLinkProvenance::checkDetails, std::nullopt});
  } else {
    check.links->push_back(
        {url, CheckLinkRole::external, CheckLinkProvenance::statusTarget, std::nullopt});
  }
  check.url = std::move(url);
}

// The preview link a Cloudflare check reports, if any.
std::optional<CheckDestination> cloudflarePreviewOf(const CheckContext& context,
                                                    const SafeLink* link) {
  if (!deployments::isCloudflareCheck(context.appSlug, link)) return std::nullopt;
  return deployments::cloudflarePreview(link, context.summary);
}

void addPreview(PullCheck& check, CheckDestination preview) {
  if (check.url == preview.url) {
    check.links = std::vector<CheckDestination>{std::move(preview)};
  } else {
    check.links->push_back(std::move(preview));
  }
}

std::optional<CheckDeploymentAssociation> association(const CheckContext& context,
                                                      std::string_view head) {
  if (!context.isCheckRun() || !context.deployment) return std::nullopt;
  const auto& linked = *context.deployment;
  if (!linked.id || !isValidNodeID(*linked.id) || linked.commitOid != head) return std::nullopt;
  return CheckDeploymentAssociation{*linked.id, std::string(head)};
}

BuildStatus stateOf(const CheckContext& context, bool ambiguous) {
  if (ambiguous) return BuildStatus::unknown;
  return context.isCheckRun() ? runState(context) : statusContextState(context);
}

void interpretOne(const CheckContext& context, const CheckContextIdentity::Claim& claim,
                  std::string_view head, CheckInterpretation& result) {
  PullCheck check;
  check.status = stateOf(context, claim.ambiguous);
  check.links.emplace();
  std::optional<std::string> provider;
  // The context's own link is parsed once; every rule below reads this parse.
  std::optional<SafeLink> link;
  if (!claim.ambiguous) {
    const auto& raw = context.rawLink();
    if (raw) link = safeLink(*raw);
    auto preview = cloudflarePreviewOf(context, link ? &*link : nullptr);
    // Past the preview only the link's host is read, so its text moves.
    if (link) addMainLink(check, context, std::move(link->url));
    if (preview) {
      addPreview(check, std::move(*preview));
      provider = std::string(deployments::kCloudflare);
    }
    check.deploymentAssociation = association(context, head);
    check.contextID = claim.id;
  }
  check.name = text::prefixCharacters(*context.label(), kNameCharacters);
  auto item = deployments::recognizeCheckDeployment(check, context, claim.id, claim.ambiguous, head,
                                                    link ? std::string_view(link->host) : "");
  if (!item) item = deployments::checkLinkDeployment(check, head, provider);
  if (item) result.deployments.push_back(std::move(*item));
  result.checks.push_back(std::move(check));
}

// identity(a) <=> identity(b), without building either.
int compareIdentities(const PullCheck& a, const PullCheck& b) {
  using Parts = std::array<std::string_view, 3>;
  auto parts = [](const PullCheck& check) {
    if (check.contextID) return Parts{"context:", *check.contextID, {}};
    return Parts{check.name, "|", check.url ? std::string_view(*check.url) : std::string_view()};
  };
  Parts left = parts(a), right = parts(b);
  size_t i = 0, j = 0;
  std::string_view x = left[0], y = right[0];
  while (true) {
    while (x.empty() && i + 1 < left.size()) x = left[++i];
    while (y.empty() && j + 1 < right.size()) y = right[++j];
    if (x.empty() || y.empty()) return int(!x.empty()) - int(!y.empty());
    size_t n = std::min(x.size(), y.size());
    if (int order = x.substr(0, n).compare(y.substr(0, n))) return order;
    x.remove_prefix(n);
    y.remove_prefix(n);
  }
}

// By name, then identity; the checks are moved once, into their places.
std::vector<PullCheck> sortedChecks(std::vector<PullCheck> checks) {
  std::vector<size_t> order(checks.size());
  for (size_t index = 0; index < order.size(); ++index) order[index] = index;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const auto& left = checks[a];
    const auto& right = checks[b];
    if (int names = left.name.compare(right.name)) return names < 0;
    return compareIdentities(left, right) < 0;
  });
  std::vector<PullCheck> sorted;
  sorted.reserve(checks.size());
  for (size_t index : order) sorted.push_back(std::move(checks[index]));
  return sorted;
}

// The head's contexts are read where they are; nothing is copied from them
// but what the checks keep.
CheckInterpretation interpretNodes(const std::vector<std::optional<CheckContext>>& nodes,
                                   std::string_view head) {
  std::vector<const CheckContext*> contexts;
  contexts.reserve(nodes.size());
  for (const auto& node : nodes) {
    if (node) contexts.push_back(&*node);
  }
  CheckInterpretation result;
  const auto claims = claimContexts(contexts);
  result.checks.reserve(claims.size());
  for (const auto& claim : claims) {
    interpretOne(*contexts[claim.position], claim, head, result);
  }
  result.checks = sortedChecks(std::move(result.checks));
  return result;
}

}  // namespace

BuildStatus checkState(const CheckContextIdentity::Selected& selected) {
  return stateOf(selected.node, selected.ambiguous);
}

CheckInterpretation interpretChecks(const GitHubPullMetadata& metadata, std::string_view head) {
  const auto* nodes = headNodes(metadata, head);
  if (!nodes) return {};
  return interpretNodes(*nodes, head);
}

}  // namespace zarvopr
