#include "wire/ReviewRow.h"

#include <boost/json/value.hpp>

#include "wire/JsonWrite.h"

namespace zarvopr {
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
  json::putName(object, "reportedScope", value.reportedScope);
  return object;
}

boost::json::value toJson(const CheckDeploymentAssociation& value) {
  return boost::json::object{{"id", value.id}, {"revision", value.revision}};
}

boost::json::value toJson(const PullCheck& value) {
  boost::json::object object;
  object["name"] = value.name;
  object["status"] = wireName(value.status);
  json::putOptional(object, "url", value.url);
  json::putOptional(object, "contextID", value.contextID);
  if (value.links) object["links"] = json::arrayOf(*value.links);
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
  json::putDate(object, "submittedAt", value.submittedAt);
  return object;
}

boost::json::value toJson(const DeploymentItem& value) {
  boost::json::object object;
  object["source"] = wireName(value.source);
  object["sourceID"] = value.sourceID;
  object["revision"] = value.revision;
  json::putOptional(object, "environment", value.environment);
  json::putOptional(object, "provider", value.provider);
  json::putOptional(object, "checkName", value.checkName);
  json::putOptional(object, "reportedState", value.reportedState);
  json::putOptional(object, "reportedConclusion", value.reportedConclusion);
  json::putName(object, "recognitionEvidence", value.recognitionEvidence);
  object["destinations"] = json::arrayOf(value.destinations);
  return object;
}

boost::json::value toJson(const ReviewRow& value) {
  boost::json::object object;
  object["id"] = json::uuidText(value.id);
  object["repository"] = value.repository;
  object["number"] = value.number;
  object["title"] = value.title;
  object["author"] = value.author;
  json::putOptional(object, "authorID", value.authorID);
  json::putOptional(object, "accountID", value.accountID);
  json::putOptional(object, "pullID", value.pullID);
  object["revision"] = value.revision;
  object["isDraft"] = value.isDraft;
  object["isAuthor"] = value.isAuthor;
  object["requested"] = value.requested;
  object["buildStatus"] = wireName(value.buildStatus);
  object["checks"] = json::arrayOf(value.checks);
  json::putName(object, "checksCompleteness", value.checksCompleteness);
  if (value.deploymentLinks) object["deploymentLinks"] = json::arrayOf(*value.deploymentLinks);
  if (value.deployments) object["deployments"] = json::arrayOf(*value.deployments);
  json::putName(object, "deploymentCompleteness", value.deploymentCompleteness);
  json::putOptional(object, "reviewRequestID", value.reviewRequestID);
  json::putOptional(object, "fullyApproved", value.fullyApproved);
  json::putDate(object, "createdAt", value.createdAt);
  json::putDate(object, "updatedAt", value.updatedAt);
  if (value.viewerReview) object["viewerReview"] = toJson(*value.viewerReview);
  return object;
}

}  // namespace zarvopr
