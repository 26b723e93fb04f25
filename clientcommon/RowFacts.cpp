#include "RowFacts.h"

#include <algorithm>
#include <charconv>

#include "wire/Text.h"

namespace zarvopr::client {

InboxSection sectionOf(const ReviewRow& row) {
  if (row.requested) return InboxSection::reviewRequested;
  if (row.isAuthor) return InboxSection::yours;
  if (row.viewerReview) return InboxSection::reviewed;
  return InboxSection::followed;
}

std::string_view sectionTitle(InboxSection section) {
  switch (section) {
    case InboxSection::reviewRequested:
      return "Review requested";
    case InboxSection::yours:
      return "Your pull requests";
    case InboxSection::reviewed:
      return "Reviewed by you";
    case InboxSection::followed:
      return "Open in followed repositories";
  }
  return "";
}

CheckCounts countChecks(const std::vector<PullCheck>& checks) {
  CheckCounts counts;
  for (const auto& check : checks) {
    switch (check.status) {
      case BuildStatus::success:
        ++counts.success;
        break;
      case BuildStatus::failure:
        ++counts.failure;
        break;
      case BuildStatus::pending:
        ++counts.pending;
        break;
      case BuildStatus::unknown:
        ++counts.unknown;
        break;
    }
  }
  return counts;
}

std::optional<int64_t> workflowRunID(const PullCheck& check, std::string_view repository) {
  if (!check.url) return std::nullopt;
  std::string_view url = *check.url;
  constexpr std::string_view scheme = "https://";
  if (!url.starts_with(scheme)) return std::nullopt;
  auto slash = url.find('/', scheme.size());
  if (slash == std::string_view::npos) return std::nullopt;
  std::string path = text::asciiLowercase(url.substr(slash));
  // Appended piece by piece: `"literal" + std::string&&` trips a g++ 12 -O3
  // -Wrestrict false positive.
  std::string prefix(1, '/');
  prefix.append(text::asciiLowercase(repository));
  prefix.append("/actions/runs/");
  if (!path.starts_with(prefix)) return std::nullopt;
  std::string_view digits = std::string_view(path).substr(prefix.size());
  int64_t run = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), run);
  bool ends = end == digits.data() + digits.size() || *end == '/' || *end == '?' || *end == '#';
  if (error != std::errc() || !ends || run <= 0) return std::nullopt;
  return run;
}

std::vector<int64_t> failedRunIDs(const ReviewRow& row) {
  std::vector<int64_t> runs;
  for (const auto& check : row.checks) {
    if (check.status != BuildStatus::failure) continue;
    auto run = workflowRunID(check, row.repository);
    if (run && std::find(runs.begin(), runs.end(), *run) == runs.end()) runs.push_back(*run);
  }
  return runs;
}

std::vector<PreviewLink> previewLinks(const ReviewRow& row) {
  std::vector<PreviewLink> previews;
  std::vector<PreviewLink> others;
  if (!row.deployments) return previews;
  auto known = [&](const std::string& url) {
    auto same = [&](const PreviewLink& link) { return link.url == url; };
    return std::any_of(previews.begin(), previews.end(), same) ||
           std::any_of(others.begin(), others.end(), same);
  };
  for (const auto& deployment : *row.deployments) {
    std::string label = deployment.environment.value_or(
        deployment.provider.value_or(deployment.checkName.value_or("preview")));
    for (const auto& destination : deployment.destinations) {
      if (known(destination.url)) continue;
      bool preview = destination.role == CheckLinkRole::preview;
      (preview ? previews : others).push_back({destination.url, label});
    }
  }
  previews.insert(previews.end(), others.begin(), others.end());
  return previews;
}

}  // namespace zarvopr::client
