#pragma once

#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/Date.h"

namespace boost::json {
class value;
}

// One pull request of the inbox and every record nested in it.
namespace zarvopr {

enum class BuildStatus { success, failure, pending, unknown };
enum class CheckCompleteness { complete, truncated, unavailable };
enum class CheckLinkRole { details, logs, deployment, preview, external };
enum class CheckLinkProvenance {
  checkDetails,
  statusTarget,
  githubDeploymentStatus,
  providerURL,
  providerSummary,
  unclassified,
};
enum class CheckLinkReportedScope { branchPreview, previewAlias };
// Wire string of checkLink is "checkPreview".
enum class DeploymentSource { githubDeployment, checkLink, checkRun, statusContext };
enum class DeploymentRecognitionEvidence {
  linkedDeployment,
  providerIntegration,
  providerDashboard,
  nameHeuristic,
};

struct CheckDestination {
  std::string url;
  CheckLinkRole role = CheckLinkRole::details;
  CheckLinkProvenance provenance = CheckLinkProvenance::unclassified;
  std::optional<CheckLinkReportedScope> reportedScope;

  bool operator==(const CheckDestination&) const = default;
};

struct CheckDeploymentAssociation {
  std::string id;
  std::string revision;

  bool operator==(const CheckDeploymentAssociation&) const = default;
};

struct PullCheck {
  std::string name;
  BuildStatus status = BuildStatus::unknown;
  std::optional<std::string> url;
  std::optional<std::string> contextID;
  std::optional<std::vector<CheckDestination>> links;
  std::optional<CheckDeploymentAssociation> deploymentAssociation;

  bool operator==(const PullCheck&) const = default;
};

// "context:" + contextID when present, else name + "|" + url.
std::string identity(const PullCheck& check);

struct ViewerReview {
  enum class State { commented, changesRequested, dismissed, approved };

  State state = State::commented;
  std::string revision;
  bool newComments = false;
  std::optional<Date> submittedAt;

  bool operator==(const ViewerReview&) const = default;
};

struct DeploymentItem {
  DeploymentSource source = DeploymentSource::githubDeployment;
  std::string sourceID;
  std::string revision;
  std::optional<std::string> environment;
  std::optional<std::string> provider;
  std::optional<std::string> checkName;
  std::optional<std::string> reportedState;
  std::optional<std::string> reportedConclusion;
  std::optional<DeploymentRecognitionEvidence> recognitionEvidence;
  std::vector<CheckDestination> destinations;

  bool operator==(const DeploymentItem&) const = default;
};

struct ReviewRow {
  boost::uuids::uuid id{};
  std::string repository;
  int64_t number = 0;
  std::string title;
  std::string author;
  std::optional<std::string> authorID;
  std::optional<std::string> accountID;
  std::optional<std::string> pullID;
  std::string revision;
  bool isDraft = false;
  bool isAuthor = false;
  bool requested = false;
  BuildStatus buildStatus = BuildStatus::unknown;
  std::vector<PullCheck> checks;
  std::optional<CheckCompleteness> checksCompleteness;
  std::optional<std::vector<PullCheck>> deploymentLinks;
  std::optional<std::vector<DeploymentItem>> deployments;
  std::optional<CheckCompleteness> deploymentCompleteness;
  std::optional<std::string> reviewRequestID;
  std::optional<bool> fullyApproved;
  std::optional<Date> createdAt;
  std::optional<Date> updatedAt;
  std::optional<ViewerReview> viewerReview;

  bool operator==(const ReviewRow&) const = default;
};

std::string_view wireName(BuildStatus value);
std::string_view wireName(CheckCompleteness value);
std::string_view wireName(CheckLinkRole value);
std::string_view wireName(CheckLinkProvenance value);
std::string_view wireName(CheckLinkReportedScope value);
std::string_view wireName(DeploymentSource value);
std::string_view wireName(DeploymentRecognitionEvidence value);
std::string_view wireName(ViewerReview::State value);

boost::json::value toJson(const CheckDestination& value);
boost::json::value toJson(const PullCheck& value);
boost::json::value toJson(const ViewerReview& value);
boost::json::value toJson(const DeploymentItem& value);
boost::json::value toJson(const ReviewRow& value);

}  // namespace zarvopr
