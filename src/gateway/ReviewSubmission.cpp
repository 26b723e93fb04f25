#include "gateway/ReviewSubmission.h"

#include <boost/json.hpp>
#include <functional>
#include <utility>
#include <vector>

#include "cli/GHProcess.h"
#include "gateway/GitHubGateway.h"
#include "gateway/GitHubPull.h"
#include "gateway/JsonRead.h"
#include "gateway/PullActions.h"
#include "gateway/SubmissionFailure.h"
#include "wire/BodyText.h"
#include "wire/Failure.h"
#include "wire/Json.h"
#include "wire/RepositoryName.h"
#include "wire/Syntax.h"
#include "wire/Text.h"
#include "wire/Timestamp.h"

namespace zarvopr {
namespace {

namespace js = boost::json;

constexpr size_t kPageSize = 100;
constexpr int kPageLimit = 5;
// Every member of a review request but the body, with room to spare.
constexpr size_t kReviewEnvelope = 128;
static_assert(body::kMaxEncodedBytes + kReviewEnvelope <= GHProcess::kInputLimit,
              "every review the records allow must fit the runner's input");
constexpr size_t kTimestampLimit = 40;

[[noreturn]] void invalid() { fail(BrokerIssue::responseInvalid); }

// --- timestamp shape: \d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d{1,9})?(Z|[+-]\d{2}:\d{2})

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool matchesPattern(std::string_view text, std::string_view pattern) {
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (pattern[i] == 'd' ? !isDigit(text[i]) : text[i] != pattern[i]) return false;
  }
  return true;
}

// Length of the fraction ("." and 1 to 9 digits) at the start of `rest`; 0 without one.
size_t fractionLength(std::string_view rest) {
  if (rest.empty() || rest.front() != '.') return 0;
  size_t digits = 1;
  while (digits < rest.size() && isDigit(rest[digits])) ++digits;
  return digits;
}

bool isTimestampShape(std::string_view text) {
  if (text.size() < 20 || !matchesPattern(text.substr(0, 19), "dddd-dd-ddTdd:dd:dd")) return false;
  std::string_view rest = text.substr(19);
  const size_t fraction = fractionLength(rest);
  if (fraction == 1 || fraction > 10) return false;
  rest.remove_prefix(fraction);
  if (rest == "Z") return true;
  return rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') &&
         matchesPattern(rest.substr(1), "dd:dd");
}

int zoneOffset(std::string_view text) {
  if (text.back() == 'Z') return 0;
  const std::string_view zone = text.substr(text.size() - 6);
  const int hours = (zone[1] - '0') * 10 + (zone[2] - '0');
  const int minutes = (zone[4] - '0') * 10 + (zone[5] - '0');
  if (hours >= 24 || minutes >= 60) invalid();
  return (zone[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
}

// --- records

struct Review {
  GitHubPerson user;
  std::string state;
  std::string commitID;
  std::optional<std::string> submittedAt;
};

struct RequestEvent {
  std::string event;
  std::optional<std::string> nodeID;
  std::optional<std::string> createdAt;
  bool forPerson = false;  // has a requested_reviewer
  std::optional<std::string> reviewerID;
  std::optional<int64_t> teamID;
};

using jsonRead::asObject;
using jsonRead::member;
using jsonRead::optionalString;
using jsonRead::parseAnswer;
using jsonRead::required;
using jsonRead::requiredInteger;
using jsonRead::requiredString;

Review decodeReview(const js::value& value) {
  const js::object& object = asObject(value);
  return {decodeGitHubPerson(required(object, "user")), requiredString(object, "state"),
          requiredString(object, "commit_id"), optionalString(object, "submitted_at")};
}

RequestEvent decodeRequestEvent(const js::value& value) {
  const js::object& object = asObject(value);
  RequestEvent event;
  event.event = requiredString(object, "event");
  event.nodeID = optionalString(object, "node_id");
  event.createdAt = optionalString(object, "created_at");
  if (const js::value* reviewer = member(object, "requested_reviewer")) {
    event.forPerson = true;
    event.reviewerID = optionalString(asObject(*reviewer), "node_id");
  }
  if (const js::value* team = member(object, "requested_team")) {
    event.teamID = requiredInteger(asObject(*team), "id");
  }
  return event;
}

template <typename Record>
std::vector<Record> decodePage(std::string_view body, Record (*decode)(const js::value&)) {
  const js::value answer = parseAnswer(body);
  if (!answer.is_array()) invalid();
  const js::array& items = answer.get_array();
  if (items.size() > kPageSize) invalid();
  std::vector<Record> records;
  records.reserve(items.size());
  for (const js::value& item : items) records.push_back(decode(item));
  return records;
}

// Coroutine arguments and awaited results are always named in this file: GCC 12
// miscompiles temporaries that live across a co_await inside a larger expression.
//
// Reads `route` page after page; `visit` sees each decoded page and returns
// true to stop. A full fifth page means more than the scan may look at.
template <typename Record>
boost::asio::awaitable<void> scanPages(const GitHubGateway& gateway, std::string route,
                                       Record (*decode)(const js::value&),
                                       std::function<bool(const std::vector<Record>&)> visit) {
  for (int page = 1;; ++page) {
    std::string pageRoute = route + "?per_page=100&page=" + std::to_string(page);
    const std::string body = co_await gateway.request(std::move(pageRoute));
    const std::vector<Record> records = decodePage(body, decode);
    if (visit(records) || records.size() < kPageSize) co_return;
    if (page == kPageLimit) fail(BrokerIssue::resultLimit);
  }
}

bool isDecisive(std::string_view state) {
  return state == "APPROVED" || state == "CHANGES_REQUESTED" || state == "DISMISSED";
}

bool isValidID(const std::optional<std::string>& id) { return id && isValidNodeID(*id); }

struct ReviewScan {
  std::optional<Review> latestDecisive;
  std::vector<Review> decisiveOnRevision;
};

struct LatestRequest {
  std::string nodeID;
  Date time;
};

// The checks of one snapshot row against GitHub.
class RowCheck {
 public:
  RowCheck(const GitHubGateway& gateway, const ReviewRow& row) : gateway_(gateway), row_(row) {}

  // The row's account, confirmed to be the one the gateway acts for.
  boost::asio::awaitable<std::string> confirmAccount() const {
    if (!isValidID(row_.accountID)) invalid();
    const GitHubGateway::Viewer viewer = co_await gateway_.viewer();
    if (viewer.id != *row_.accountID) fail(BrokerIssue::differentAccounts);
    co_return *row_.accountID;
  }

  boost::asio::awaitable<GitHubPull> readPull() const {
    std::string route = pullRoute();
    const std::string body = co_await gateway_.request(std::move(route));
    co_return decodeGitHubPull(parseAnswer(body));
  }

  void compare(const GitHubPull& pull, const std::string& viewerID, bool draftsAllowed) const {
    if (pull.state != "open" && pull.state != "closed") invalid();
    if (pull.state != "open") fail(BrokerIssue::closedPullRequest);
    if (pull.draft == true && !draftsAllowed) fail(BrokerIssue::draftPullRequest);
    if (!isValidID(row_.authorID) || !isValidID(row_.pullID) || !isValidID(pull.user.node_id) ||
        !isValidID(pull.node_id)) {
      invalid();
    }
    if (*pull.user.node_id == viewerID) fail(BrokerIssue::ownPullRequest);
    if (pull.head.sha != row_.revision || pull.user.node_id != row_.authorID ||
        pull.node_id != row_.pullID || pull.number != row_.number) {
      fail(BrokerIssue::revisionChanged);
    }
  }

  static void checkOpenRequest(const GitHubPull& pull, const std::string& viewerID) {
    if (!pull.requested_reviewers) invalid();
    bool requested = false;
    for (const GitHubPerson& reviewer : *pull.requested_reviewers) {
      if (!isValidID(reviewer.node_id)) invalid();
      requested = requested || *reviewer.node_id == viewerID;
    }
    if (!requested) fail(BrokerIssue::reviewRequestRemoved);
  }

  boost::asio::awaitable<ReviewScan> scanReviews(const std::string& viewerID) const {
    ReviewScan scan;
    std::function<bool(const std::vector<Review>&)> visit = [&](const std::vector<Review>& page) {
      for (const Review& review : page) noteReview(scan, review, viewerID);
      return false;
    };
    std::string route = pullRoute() + "/reviews";
    co_await scanPages<Review>(gateway_, std::move(route), decodeReview, std::move(visit));
    co_return scan;
  }

  boost::asio::awaitable<void> checkLatestRequest(const std::string& viewerID,
                                                  const ReviewScan& scan) const {
    if (!isValidID(row_.reviewRequestID)) invalid();
    std::optional<LatestRequest> latest;
    std::function<bool(const std::vector<RequestEvent>&)> visit =
        [&](const std::vector<RequestEvent>& page) {
          for (const RequestEvent& event : page) noteRequest(latest, event, viewerID);
          return false;
        };
    std::string route = issueRoute() + "/timeline";
    co_await scanPages<RequestEvent>(gateway_, std::move(route), decodeRequestEvent,
                                     std::move(visit));
    if (!latest || latest->nodeID != *row_.reviewRequestID) invalid();
    for (const Review& review : scan.decisiveOnRevision) {
      if (!review.submittedAt) invalid();
      if (!(parseReviewTimestamp(*review.submittedAt) < latest->time)) {
        fail(BrokerIssue::previouslyApproved);
      }
    }
  }

  boost::asio::awaitable<bool> landed(const std::string& accountID) const {
    bool found = false;
    std::function<bool(const std::vector<Review>&)> visit = [&](const std::vector<Review>& page) {
      for (const Review& review : page) {
        found = found || (review.user.node_id == accountID &&
                          (review.state == "APPROVED" || review.state == "CHANGES_REQUESTED") &&
                          review.commitID == row_.revision);
      }
      return found;
    };
    std::string route = pullRoute() + "/reviews";
    co_await scanPages<Review>(gateway_, std::move(route), decodeReview, std::move(visit));
    co_return found;
  }

  std::string pullRoute() const { return base() + "/pulls/" + std::to_string(row_.number); }
  std::string issueRoute() const { return base() + "/issues/" + std::to_string(row_.number); }

 private:
  std::string base() const {
    const RepositoryName repository = RepositoryName::canonical(row_.repository);
    if (row_.number <= 0) invalid();
    return "/repos/" + repository.value();
  }

  void noteReview(ReviewScan& scan, const Review& review, const std::string& viewerID) const {
    if (!isValidID(review.user.node_id)) invalid();
    if (*review.user.node_id != viewerID || !isDecisive(review.state)) return;
    scan.latestDecisive = review;
    if (review.commitID == row_.revision) scan.decisiveOnRevision.push_back(review);
  }

  static void noteRequest(std::optional<LatestRequest>& latest, const RequestEvent& event,
                          const std::string& viewerID) {
    if (event.event != "review_requested") return;
    if (!event.forPerson) {
      if (event.teamID && *event.teamID > 0) return;
      invalid();
    }
    if (!isValidID(event.reviewerID)) invalid();
    if (*event.reviewerID != viewerID) return;
    if (!isValidID(event.nodeID) || !event.createdAt) invalid();
    const Date time = parseReviewTimestamp(*event.createdAt);
    if (!latest || time > latest->time) {
      latest = LatestRequest{*event.nodeID, time};
    } else if (time == latest->time && *event.nodeID != latest->nodeID) {
      // Two different requests at one instant: which one is current cannot be told.
      invalid();
    }
  }

  const GitHubGateway& gateway_;
  const ReviewRow& row_;
};

bool needsText(ReviewVerdict verdict) { return verdict != ReviewVerdict::approve; }

std::string_view eventOf(ReviewVerdict verdict) {
  switch (verdict) {
    case ReviewVerdict::comment:
      return "COMMENT";
    case ReviewVerdict::requestChanges:
      return "REQUEST_CHANGES";
    case ReviewVerdict::approve:
      return "APPROVE";
  }
  return "COMMENT";
}

void checkSubmission(const ReviewRow& row, ReviewVerdict verdict,
                     const std::optional<std::string>& body) {
  if (!RepositoryName::isValid(row.repository)) {
    throw SubmissionFailure::notSent(BrokerIssue::repositoryInput);
  }
  const bool blank = !body || text::isBlank(*body);
  if (!isRevision(row.revision) || row.number <= 0 || !isValidID(row.accountID) ||
      !isValidID(row.pullID) || (body && !body::fits(*body)) || (needsText(verdict) && blank)) {
    throw SubmissionFailure::notSent(BrokerIssue::responseInvalid);
  }
}

SubmissionFailure refusal(const WireResponse& answer) {
  switch (answer.httpStatus) {
    case 401:
      return SubmissionFailure::rejected(BrokerIssue::cliNotAuthenticated);
    case 403:
      return SubmissionFailure::rejected(answer.limited ? BrokerIssue::throttled
                                                        : BrokerIssue::accessDenied);
    case 429:
      return SubmissionFailure::rejected(BrokerIssue::throttled);
    case 404:
    case 422:
      return SubmissionFailure::rejected(BrokerIssue::accessDenied);
    default:
      return SubmissionFailure::uncertain();
  }
}

// Only an answer that shows this review, by this account, on this revision
// counts as done.
bool provesReview(std::string_view body, const ReviewRow& row, ReviewVerdict verdict) {
  try {
    const Review review = decodeReview(parseAnswer(body));
    return review.state == expectedReviewState(verdict) && review.commitID == row.revision &&
           review.user.node_id && review.user.node_id == row.accountID;
  } catch (...) {
    return false;
  }
}

}  // namespace

ReviewPayload ReviewPayload::of(ReviewVerdict verdict, std::string revision,
                                const std::optional<std::string>& text) {
  ReviewPayload payload{std::string(eventOf(verdict)), std::move(revision), std::nullopt};
  if (text && !text::isBlank(*text)) payload.body = text;
  return payload;
}

std::string ReviewPayload::encode() const {
  js::object object{{"event", event}, {"commit_id", commit_id}};
  if (body) object["body"] = *body;
  return json::serialize(object);
}

std::string_view expectedReviewState(ReviewVerdict verdict) {
  switch (verdict) {
    case ReviewVerdict::comment:
      return "COMMENTED";
    case ReviewVerdict::requestChanges:
      return "CHANGES_REQUESTED";
    case ReviewVerdict::approve:
      return "APPROVED";
  }
  return "COMMENTED";
}

Date parseReviewTimestamp(std::string_view text) {
  if (text::longerThan(text, kTimestampLimit) || !isTimestampShape(text)) invalid();
  const bool fractional = text.find('.') != std::string_view::npos;
  const auto date = parseInternetDateTime(text, fractional);
  if (!date) invalid();
  // Whole seconds only: formatting the fractional instant could round a
  // ".999999999" up into the next second.
  std::string whole(text);
  if (fractional) whole.erase(19, fractionLength(text.substr(19)));
  const auto seconds = parseInternetDateTime(whole, false);
  if (!seconds || formatTimestamp(*seconds, zoneOffset(text)) != text.substr(0, 19)) invalid();
  return *date;
}

boost::asio::awaitable<void> GitHubGateway::checkBeforeReview(const ReviewRow& row) const {
  const RowCheck check(*this, row);
  const std::string viewerID = co_await check.confirmAccount();
  GitHubPull pull = co_await check.readPull();
  check.compare(pull, viewerID, false);
  if (row.reviewRequestID) RowCheck::checkOpenRequest(pull, viewerID);
  const ReviewScan scan = co_await check.scanReviews(viewerID);
  if (row.reviewRequestID) {
    co_await check.checkLatestRequest(viewerID, scan);
  } else if (scan.latestDecisive && scan.latestDecisive->state == "APPROVED" &&
             scan.latestDecisive->commitID == row.revision) {
    fail(BrokerIssue::previouslyApproved);
  }
  // Read again: the pull request may have moved while the scans ran.
  pull = co_await check.readPull();
  check.compare(pull, viewerID, false);
  if (row.reviewRequestID) RowCheck::checkOpenRequest(pull, viewerID);
  const Viewer again = co_await viewer();
  if (again.id != viewerID) fail(BrokerIssue::differentAccounts);
}

boost::asio::awaitable<void> GitHubGateway::checkBeforeComment(const ReviewRow& row) const {
  const RowCheck check(*this, row);
  const std::string viewerID = co_await check.confirmAccount();
  const GitHubPull pull = co_await check.readPull();
  check.compare(pull, viewerID, true);
}

boost::asio::awaitable<void> GitHubGateway::submitReview(const ReviewRow& row,
                                                         ReviewVerdict verdict,
                                                         std::optional<std::string> body) const {
  checkSubmission(row, verdict, body);
  std::string encoded;
  try {
    encoded = ReviewPayload::of(verdict, row.revision, body).encode();
  } catch (const BrokerFailure& failure) {
    throw SubmissionFailure::notSent(failure.issue());
  } catch (...) {
    throw SubmissionFailure::notSent(BrokerIssue::transportUnavailable);
  }
  const std::string route = "/repos/" + RepositoryName::canonical(row.repository).value() +
                            "/pulls/" + std::to_string(row.number) + "/reviews";
  // A named request: GCC 12 destroys a braced temporary passed to a coroutine twice.
  CLIAPIRequest request{route, "POST", std::move(encoded), CLIAPIRequest::Effect::approval};
  const WireResponse answer = co_await sendWrite(*wire_, std::move(request));
  if (answer.httpStatus < 200 || answer.httpStatus > 299) throw refusal(answer);
  if (!provesReview(answer.body, row, verdict)) throw SubmissionFailure::uncertain();
}

boost::asio::awaitable<bool> GitHubGateway::reviewLanded(const ReviewRow& row) const {
  if (!isValidID(row.accountID) || !isRevision(row.revision)) invalid();
  const Viewer current = co_await viewer();
  if (current.id != *row.accountID) fail(BrokerIssue::differentAccounts);
  if (row.number <= 0) invalid();
  const RowCheck check(*this, row);
  const bool landed = co_await check.landed(*row.accountID);
  co_return landed;
}

}  // namespace zarvopr
