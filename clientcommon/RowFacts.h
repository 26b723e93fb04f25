#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/ReviewRow.h"

// What both clients derive from an inbox row in the same way: its section,
// its checks counted by state, the workflow runs a re-run can name, and its
// preview links. Links are only ever the broker's own safe-link fields.
namespace zarvopr::client {

enum class InboxSection { reviewRequested, yours, reviewed, followed };
inline constexpr size_t kInboxSections = 4;

InboxSection sectionOf(const ReviewRow& row);
std::string_view sectionTitle(InboxSection section);

struct CheckCounts {
  size_t success = 0;
  size_t failure = 0;
  size_t pending = 0;
  size_t unknown = 0;

  size_t total() const { return success + failure + pending + unknown; }
  bool operator==(const CheckCounts&) const = default;
};

CheckCounts countChecks(const std::vector<PullCheck>& checks);

// The GitHub Actions run of a check, from a link of the row's own repository
// ("https://HOST/OWNER/REPO/actions/runs/N…"); nullopt for anything else.
std::optional<int64_t> workflowRunID(const PullCheck& check, std::string_view repository);

// The distinct runs with a failed check, in the order of the checks.
std::vector<int64_t> failedRunIDs(const ReviewRow& row);

struct PreviewLink {
  std::string url;
  // The environment, else the provider, else the check the link came from.
  std::string label;

  bool operator==(const PreviewLink&) const = default;
};

// The destinations of the row's recognised deployments, those the provider
// marked as the preview first, each address once.
std::vector<PreviewLink> previewLinks(const ReviewRow& row);

}  // namespace zarvopr::client
