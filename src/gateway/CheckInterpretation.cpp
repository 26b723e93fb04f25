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

// The non-null contexts of the head commit; empty when the commit is another.
std::vector<CheckContext> headContexts(const GitHubPullMetadata& metadata, std::string_view head) {
  if (!metadata.commits) return {};
  if (metadata.commits->size() >= 2) fail(BrokerIssue::responseInvalid);
  if (metadata.commits->empty() || metadata.commits->front().oid != head) return {};
  const auto& rollup = metadata.commits->front().statusCheckRollup;
  if (!rollup || !rollup->contexts) return {};
  const auto& nodes = rollup->contexts->nodes;
  if (nodes.size() > kMaxContexts) fail(BrokerIssue::responseInvalid);
  std::vector<CheckContext> contexts;
  contexts.reserve(nodes.size());
  for (const auto& node : nodes) {
    if (node) contexts.push_back(*node);
  }
  return contexts;
}

void addMainLink(PullCheck& check, const CheckContext& context, const SafeLink& link) {
  check.url = link.url;
  if (context.isCheckRun()) {
    check.links->push_back(
        {link.url, CheckLinkRole::details, CheckLinkProvenance::checkDetails, std::nullopt});
  } else {
    check.links->push_back(
        {link.url, CheckLinkRole::external, CheckLinkProvenance::statusTarget, std::nullopt});
  }
}

// The provider when a Cloudflare preview link was added to the check.
std::optional<std::string> addCloudflarePreview(PullCheck& check, const CheckContext& context,
                                                const SafeLink* link) {
  if (!deployments::isCloudflareCheck(context.appSlug, link)) return std::nullopt;
  auto preview = deployments::cloudflarePreview(link, context.summary);
  if (!preview) return std::nullopt;
  if (check.url == preview->url) {
    check.links = std::vector<CheckDestination>{std::move(*preview)};
  } else {
    check.links->push_back(std::move(*preview));
  }
  return std::string(deployments::kCloudflare);
}

std::optional<CheckDeploymentAssociation> association(const CheckContext& context,
                                                      std::string_view head) {
  if (!context.isCheckRun() || !context.deployment) return std::nullopt;
  const auto& linked = *context.deployment;
  if (!linked.id || !isValidNodeID(*linked.id) || linked.commitOid != head) return std::nullopt;
  return CheckDeploymentAssociation{*linked.id, std::string(head)};
}

void interpretOne(const CheckContextIdentity::Selected& selected, std::string_view head,
                  CheckInterpretation& result) {
  const auto& context = selected.node;
  PullCheck check;
  check.status = checkState(selected);
  check.links.emplace();
  std::optional<std::string> provider;
  // The context's own link is parsed once; every rule below reads this parse.
  std::optional<SafeLink> link;
  if (!selected.ambiguous) {
    const auto& raw = context.rawLink();
    if (raw) link = safeLink(*raw);
    if (link) addMainLink(check, context, *link);
    provider = addCloudflarePreview(check, context, link ? &*link : nullptr);
    check.deploymentAssociation = association(context, head);
    check.contextID = selected.id;
  }
  check.name = text::prefixCharacters(*context.label(), kNameCharacters);
  auto item = deployments::recognizeCheckDeployment(check, selected, head, link ? &*link : nullptr);
  if (!item) item = deployments::checkLinkDeployment(check, head, provider);
  if (item) result.deployments.push_back(std::move(*item));
  result.checks.push_back(std::move(check));
}

}  // namespace

BuildStatus checkState(const CheckContextIdentity::Selected& selected) {
  if (selected.ambiguous) return BuildStatus::unknown;
  return selected.node.isCheckRun() ? runState(selected.node) : statusContextState(selected.node);
}

CheckInterpretation interpretChecks(const GitHubPullMetadata& metadata, std::string_view head) {
  CheckInterpretation result;
  const auto selected = selectContexts(headContexts(metadata, head));
  result.checks.reserve(selected.size());
  for (const auto& one : selected) {
    interpretOne(one, head, result);
  }
  std::stable_sort(result.checks.begin(), result.checks.end(),
                   [](const PullCheck& a, const PullCheck& b) {
                     if (a.name != b.name) return a.name < b.name;
                     return identity(a) < identity(b);
                   });
  return result;
}

}  // namespace zarvopr
