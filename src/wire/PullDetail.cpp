#include "wire/PullDetail.h"

#include <array>
#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>

#include "wire/Json.h"

namespace zarvopr {
namespace {

boost::json::value toJson(const PullDetail::Label& label) {
  return boost::json::object{{"name", label.name}, {"color", label.color}};
}

boost::json::value toJson(const PullDetail::Reviewer& reviewer) {
  boost::json::object object;
  object["name"] = reviewer.name;
  object["isTeam"] = reviewer.isTeam;
  object["status"] = wireName(reviewer.status);
  if (reviewer.slug) object["slug"] = *reviewer.slug;
  return object;
}

void putString(boost::json::object& object, std::string_view key,
               const std::optional<std::string>& value) {
  if (value) object[key] = *value;
}

boost::json::value toJson(const PullDetail::Event& event) {
  boost::json::object object;
  object["id"] = event.id;
  object["kind"] = wireName(event.kind);
  putString(object, "actor", event.actor);
  if (event.date) object["date"] = json::date(*event.date);
  putString(object, "text", event.text);
  object["textTruncated"] = event.textTruncated;
  if (event.reviewState) object["reviewState"] = wireName(*event.reviewState);
  putString(object, "subject", event.subject);
  putString(object, "subjectColor", event.subjectColor);
  putString(object, "revision", event.revision);
  if (event.codeComments) object["codeComments"] = *event.codeComments;
  return object;
}

template <typename T>
boost::json::array jsonArray(const std::vector<T>& items) {
  boost::json::array array;
  array.reserve(items.size());
  for (const auto& item : items) array.push_back(toJson(item));
  return array;
}

}  // namespace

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
  object["labels"] = jsonArray(value.labels);
  putString(object, "milestone", value.milestone);
  object["assignees"] = boost::json::value_from(value.assignees);
  object["reviewers"] = jsonArray(value.reviewers);
  object["commitCount"] = value.commitCount;
  object["events"] = jsonArray(value.events);
  object["earlierEvents"] = value.earlierEvents;
  return object;
}

}  // namespace zarvopr
