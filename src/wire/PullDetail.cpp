#include "wire/PullDetail.h"

#include <array>
#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>

#include "wire/JsonWrite.h"

namespace zarvopr {

boost::json::value toJson(const PullDetail::Label& label) {
  return boost::json::object{{"name", label.name}, {"color", label.color}};
}

boost::json::value toJson(const PullDetail::Reviewer& reviewer) {
  boost::json::object object;
  object["name"] = reviewer.name;
  object["isTeam"] = reviewer.isTeam;
  object["status"] = wireName(reviewer.status);
  json::putOptional(object, "slug", reviewer.slug);
  return object;
}

boost::json::value toJson(const PullDetail::Event& event) {
  boost::json::object object;
  object["id"] = event.id;
  object["kind"] = wireName(event.kind);
  json::putOptional(object, "actor", event.actor);
  json::putDate(object, "date", event.date);
  json::putOptional(object, "text", event.text);
  object["textTruncated"] = event.textTruncated;
  json::putName(object, "reviewState", event.reviewState);
  json::putOptional(object, "subject", event.subject);
  json::putOptional(object, "subjectColor", event.subjectColor);
  json::putOptional(object, "revision", event.revision);
  json::putOptional(object, "codeComments", event.codeComments);
  return object;
}

std::string_view wireName(PullDetail::State value) {
  switch (value) {
    case PullDetail::State::open:
      return "open";
    case PullDetail::State::closed:
      return "closed";
    case PullDetail::State::merged:
      break;
  }
  return "merged";
}

std::string_view wireName(PullDetail::Reviewer::Status value) {
  switch (value) {
    case PullDetail::Reviewer::Status::requested:
      return "requested";
    case PullDetail::Reviewer::Status::approved:
      return "approved";
    case PullDetail::Reviewer::Status::changesRequested:
      return "changesRequested";
    case PullDetail::Reviewer::Status::commented:
      return "commented";
    case PullDetail::Reviewer::Status::dismissed:
      break;
  }
  return "dismissed";
}

std::string_view wireName(PullDetail::Event::Kind value) {
  static constexpr std::array<std::string_view, 16> kNames = {
      "opened",          "comment",          "review",
      "commit",          "reviewRequested",  "reviewRequestRemoved",
      "readyForReview",  "convertedToDraft", "forcePushed",
      "labeled",         "unlabeled",        "assigned",
      "merged",          "closed",           "reopened",
      "reviewDismissed",
  };
  const auto index = static_cast<size_t>(value);
  return index < kNames.size() ? kNames[index] : kNames[0];
}

boost::json::value toJson(const PullDetail& value) {
  boost::json::object object;
  object["backend"] = value.backend;
  object["pullID"] = value.pullID;
  object["repository"] = value.repository;
  object["number"] = value.number;
  object["state"] = wireName(value.state);
  object["isDraft"] = value.isDraft;
  object["baseRef"] = value.baseRef;
  object["headRef"] = value.headRef;
  object["labels"] = json::arrayOf(value.labels);
  json::putOptional(object, "milestone", value.milestone);
  object["assignees"] = boost::json::value_from(value.assignees);
  object["reviewers"] = json::arrayOf(value.reviewers);
  object["commitCount"] = value.commitCount;
  object["events"] = json::arrayOf(value.events);
  object["earlierEvents"] = value.earlierEvents;
  return object;
}

}  // namespace zarvopr
