#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire/ConnectionRecords.h"
#include "wire/Date.h"
#include "wire/ReviewRow.h"

namespace zarvopr {

struct PullDetail {
  enum class State { open, closed, merged };

  struct Label {
    std::string name;
    std::string color;

    bool operator==(const Label&) const = default;
  };

  struct Reviewer {
    enum class Status { requested, approved, changesRequested, commented, dismissed };

    std::string name;
    bool isTeam = false;
    Status status = Status::requested;
    std::optional<std::string> slug;

    bool operator==(const Reviewer&) const = default;
  };

  struct Event {
    enum class Kind {
      opened,
      comment,
      review,
      commit,
      reviewRequested,
      reviewRequestRemoved,
      readyForReview,
      convertedToDraft,
      forcePushed,
      labeled,
      unlabeled,
      assigned,
      merged,
      closed,
      reopened,
      reviewDismissed,
    };

    std::string id;
    Kind kind = Kind::opened;
    std::optional<std::string> actor;
    std::optional<Date> date;
    std::optional<std::string> text;
    bool textTruncated = false;
    std::optional<ViewerReview::State> reviewState;
    std::optional<std::string> subject;
    std::optional<std::string> subjectColor;
    std::optional<std::string> revision;
    std::optional<int64_t> codeComments;

    bool operator==(const Event&) const = default;
  };

  std::string backend{kBackend};
  std::string pullID;
  std::string repository;
  int64_t number = 0;
  State state = State::open;
  bool isDraft = false;
  std::string baseRef;
  std::string headRef;
  std::vector<Label> labels;
  std::optional<std::string> milestone;
  std::vector<std::string> assignees;
  std::vector<Reviewer> reviewers;
  int64_t commitCount = 0;
  std::vector<Event> events;
  int64_t earlierEvents = 0;

  bool operator==(const PullDetail&) const = default;
};

std::string_view wireName(PullDetail::State value);
std::string_view wireName(PullDetail::Reviewer::Status value);
std::string_view wireName(PullDetail::Event::Kind value);

boost::json::value toJson(const PullDetail::Label& value);
boost::json::value toJson(const PullDetail::Reviewer& value);
boost::json::value toJson(const PullDetail::Event& value);
boost::json::value toJson(const PullDetail& value);

}  // namespace zarvopr
