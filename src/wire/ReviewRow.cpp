#include "wire/ReviewRow.h"

#include <boost/json/value.hpp>

#include "wire/Json.h"

namespace zarvopr {
namespace {

template <typename T>
boost::json::array jsonArray(const std::vector<T>& items) {
  boost::json::array array;
  array.reserve(items.size());
  for (const auto& item : items) array.push_back(toJson(item));
  return array;
}

void putString(boost::json::object& object, std::string_view key,
               const std::optional<std::string>& value) {
  if (value) object[key] = *value;
}

void putDate(boost::json::object& object, std::string_view key, const std::optional<Date>& value) {
  if (value) object[key] = json::date(*value);
}

template <typename Enum>
void putEnum(boost::json::object& object, std::string_view key, const std::optional<Enum>& value) {
  if (value) object[key] = wireName(*value);
}

}  // namespace

std::string identity(const PullCheck& check) {
  if (check.contextID) return "context:" + *check.contextID;
  return check.name + "|" + check.url.value_or("");
}

std::string_view wireName(BuildStatus value) {
  switch (value) {
    case BuildStatus::success:
      return "success";
    case BuildStatus::failure:
      return "failure";
    case BuildStatus::pending:
      return "pending";
    case BuildStatus::unknown:
      break;
  }
  return "unknown";
}

std::string_view wireName(CheckCompleteness value) {
  switch (value) {
    case CheckCompleteness::complete:
      return "complete";
    case CheckCompleteness::truncated:
      return "truncated";
    case CheckCompleteness::unavailable:
      break;
  }
  return "unavailable";
}

std::string_view wireName(CheckLinkRole value) {
  switch (value) {
    case CheckLinkRole::details:
      return "details";
    case CheckLinkRole::logs:
      return "logs";
    case CheckLinkRole::deployment:
      return "deployment";
    case CheckLinkRole::preview:
      return "preview";
    case CheckLinkRole::external:
      break;
  }
  return "external";
}

std::string_view wireName(CheckLinkProvenance value) {
  switch (value) {
    case CheckLinkProvenance::checkDetails:
      return "checkDetails";
    case CheckLinkProvenance::statusTarget:
      return "statusTarget";
    case CheckLinkProvenance::githubDeploymentStatus:
      return "githubDeploymentStatus";
    case CheckLinkProvenance::providerURL:
      return "providerURL";
    case CheckLinkProvenance::providerSummary:
      return "providerSummary";
    case CheckLinkProvenance::unclassified:
      break;
  }
  return "unclassified";
}

std::string_view wireName(CheckLinkReportedScope value) {
  return value == CheckLinkReportedScope::branchPreview ? "branchPreview" : "previewAlias";
}

std::string_view wireName(DeploymentSource value) {
  switch (value) {
    case DeploymentSource::githubDeployment:
      return "githubDeployment";
    case DeploymentSource::checkLink:
      return "checkPreview";
    case DeploymentSource::checkRun:
      return "checkRun";
    case DeploymentSource::statusContext:
      break;
  }
  return "statusContext";
}

std::string_view wireName(DeploymentRecognitionEvidence value) {
  switch (value) {
    case DeploymentRecognitionEvidence::linkedDeployment:
      return "linkedDeployment";
    case DeploymentRecognitionEvidence::providerIntegration:
      return "providerIntegration";
    case DeploymentRecognitionEvidence::providerDashboard:
      return "providerDashboard";
    case DeploymentRecognitionEvidence::nameHeuristic:
      break;
  }
  return "nameHeuristic";
}

std::string_view wireName(ViewerReview::State value) {
  switch (value) {
    case ViewerReview::State::commented:
      return "commented";
    case ViewerReview::State::changesRequested:
      return "changesRequested";
    case ViewerReview::State::dismissed:
      return "dismissed";
    case ViewerReview::State::approved:
      break;
  }
  return "approved";
}

boost::json::value toJson(const CheckDestination& value) {
  boost::json::object object;
  object["url"] = value.url;
  object["role"] = wireName(value.role);
  object["provenance"] = wireName(value.provenance);
  putEnum(object, "reportedScope", value.reportedScope);
  return object;
}

boost::json::value toJson(const CheckDeploymentAssociation& value) {
  return boost::json::object{{"id", value.id}, {"revision", value.revision}};
}

boost::json::value toJson(const PullCheck& value) {
  boost::json::object object;
  object["name"] = value.name;
  object["status"] = wireName(value.status);
  putString(object, "url", value.url);
  putString(object, "contextID", value.contextID);
  if (value.links) object["links"] = jsonArray(*value.links);
  if (value.deploymentAssociation) {
    object["deploymentAssociation"] = toJson(*value.deploymentAssociation);
  }
  return object;
}

boost::json::value toJson(const ViewerReview& value) {
  boost::json::object object;
  object["state"] = wireName(value.state);
  object["revision"] = value.revision;
  object["newComments"] = value.newComments;
  putDate(object, "submittedAt", value.submittedAt);
  return object;
}

boost::json::value toJson(const DeploymentItem& value) {
  boost::json::object object;
  object["source"] = wireName(value.source);
  object["sourceID"] = value.sourceID;
  object["revision"] = value.revision;
  putString(object, "environment", value.environment);
  putString(object, "provider", value.provider);
  putString(object, "checkName", value.checkName);
  putString(object, "reportedState", value.reportedState);
  putString(object, "reportedConclusion", value.reportedConclusion);
  putEnum(object, "recognitionEvidence", value.recognitionEvidence);
  object["destinations"] = jsonArray(value.destinations);
  return object;
}

boost::json::value toJson(const ReviewRow& value) {
  boost::json::object object;
  object["id"] = json::uuidText(value.id);
  object["repository"] = value.repository;
  object["number"] = value.number;
  object["title"] = value.title;
  object["author"] = value.author;
  putString(object, "authorID", value.authorID);
  putString(object, "accountID", value.accountID);
  putString(object, "pullID", value.pullID);
  object["revision"] = value.revision;
  object["isDraft"] = value.isDraft;
  object["isAuthor"] = value.isAuthor;
  object["requested"] = value.requested;
  object["buildStatus"] = wireName(value.buildStatus);
  object["checks"] = jsonArray(value.checks);
  putEnum(object, "checksCompleteness", value.checksCompleteness);
  if (value.deploymentLinks) object["deploymentLinks"] = jsonArray(*value.deploymentLinks);
  if (value.deployments) object["deployments"] = jsonArray(*value.deployments);
  putEnum(object, "deploymentCompleteness", value.deploymentCompleteness);
  putString(object, "reviewRequestID", value.reviewRequestID);
  if (value.fullyApproved) object["fullyApproved"] = *value.fullyApproved;
  putDate(object, "createdAt", value.createdAt);
  putDate(object, "updatedAt", value.updatedAt);
  if (value.viewerReview) object["viewerReview"] = toJson(*value.viewerReview);
  return object;
}

}  // namespace zarvopr
