/*
 * Turns GitHub's GraphQL answer for one pull request into a PullDetail in two stages. The decode
 * functions first copy the JSON into plain structs such as Pull and Node, and a required field
 * that is missing fails the whole answer. The rule functions then clip, drop or reject values to
 * form what is shown. GitHubGateway::pullDetail drives the flow: it builds the PullDetailQuery,
 * which checks its arguments, sends the text from queries::pull with the variables, and hands the
 * data to interpret. The field names, aliases and list sizes in the query text have to agree with
 * the keys and limits used by the decoders and rules.
 */
#include "gateway/PullDetailQuery.h"

#include <algorithm>
#include <boost/json.hpp>
#include <boost/uuid/random_generator.hpp>
#include <cctype>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "gateway/GitHubGateway.h"
#include "gateway/JsonRead.h"
#include "gateway/QueryTexts.h"
#include "wire/Failure.h"
#include "wire/Json.h"
#include "wire/Syntax.h"
#include "wire/Text.h"
#include "wire/Timestamp.h"

namespace zarvopr {
namespace {

namespace js = boost::json;
using Event = PullDetail::Event;
using Reviewer = PullDetail::Reviewer;

// Matches "last: 100" of timelineItems in queries::pull. checkCounts rejects an answer with more
// nodes than this, whereas the label, assignee and reviewer limits below just stop the reading.
constexpr size_t kTimelineWindow = 100;
constexpr size_t kLabelLimit = 30;
constexpr size_t kAssigneeLimit = 20;
// Applies to the review requests and to the latest reviews separately, so the finished reviewer
// list can hold up to 60 entries.
constexpr size_t kReviewerPassLimit = 30;
constexpr size_t kBodyLimit = 20000;
// A longer date text counts as no date and is not handed to the parser.
constexpr size_t kDateLimit = 40;

using jsonRead::asArray;
using jsonRead::asInteger;
using jsonRead::asObject;
using jsonRead::asString;
using jsonRead::member;
using jsonRead::optionalString;
using jsonRead::required;
using jsonRead::requiredBool;

// Decodes the member under the key if there is one. Optional covers absence, not bad content: an
// exception from the decoder for a present value passes straight through.
template <typename Decode>
auto optionalRecord(const js::object& object, std::string_view key, Decode decode)
    -> std::optional<decltype(decode(std::declval<const js::value&>()))> {
  const js::value* value = member(object, key);
  if (!value) return std::nullopt;
  return decode(*value);
}

// Decodes the "nodes" of a connection in the order received. Null elements reach the decoder too,
// so a list that may hold them needs a decoder that accepts null, as decodeTimelineNode does.
template <typename Decode>
auto recordList(const js::value& connection, Decode decode)
    -> std::vector<decltype(decode(std::declval<const js::value&>()))> {
  std::vector<decltype(decode(std::declval<const js::value&>()))> list;
  for (const js::value& element : asArray(required(asObject(connection), "nodes"))) {
    list.push_back(decode(element));
  }
  return list;
}

struct Login {
  std::optional<std::string> login;
};

// Holds whichever type the Reviewer fragment matched. Users and bots fill the login, a team fills
// name and slug, so typeName has to be looked at before choosing a field.
struct Named {
  std::optional<std::string> typeName;
  std::optional<std::string> login;
  std::optional<std::string> name;
  std::optional<std::string> slug;
};

struct LabelValue {
  std::string name;
  std::string color;
};

struct Commit {
  std::string oid;
  std::optional<std::string> messageHeadline;
  std::optional<std::string> committedDate;
  std::optional<std::string> authorName;
  std::optional<Login> authorUser;
};

// One flat record for all timeline item types. Only typeName is sure to be set; which of the
// others are filled depends on the inline fragment that matched in the query.
struct Node {
  std::string typeName;
  std::optional<std::string> id;
  std::optional<Login> author;
  std::optional<Login> actor;
  std::optional<std::string> createdAt;
  std::optional<std::string> submittedAt;
  std::optional<std::string> body;
  std::optional<std::string> state;
  std::optional<int64_t> comments;
  std::optional<Commit> commit;
  std::optional<Commit> mergeCommit;  // the merged event's commit, under its alias
  std::optional<Named> requestedReviewer;
  std::optional<LabelValue> label;
  std::optional<Named> assignee;
  std::optional<Commit> afterCommit;
};

struct Review {
  std::optional<Login> author;
  std::string state;
};

// The answer before the display rules: texts are not clipped, logins and colours not checked. An
// empty entry in reviewRequests is a request without a reviewer, and one in timeline is a null
// node.
struct Pull {
  std::string id;
  int64_t number = 0;
  std::string state;
  bool isDraft = false;
  std::optional<std::string> body;
  std::optional<std::string> createdAt;
  std::string baseRefName;
  std::string headRefName;
  std::optional<Login> author;
  std::vector<LabelValue> labels;
  std::optional<std::string> milestone;
  std::vector<Login> assignees;
  std::vector<std::optional<Named>> reviewRequests;
  std::vector<Review> latestReviews;
  int64_t commitCount = 0;
  int64_t timelineCount = 0;
  std::vector<std::optional<Node>> timeline;
};

Login decodeLogin(const js::value& value) { return {optionalString(asObject(value), "login")}; }

Named decodeNamed(const js::value& value) {
  const js::object& object = asObject(value);
  return {optionalString(object, "__typename"), optionalString(object, "login"),
          optionalString(object, "name"), optionalString(object, "slug")};
}

LabelValue decodeLabel(const js::value& value) {
  const js::object& object = asObject(value);
  return {asString(required(object, "name")), asString(required(object, "color"))};
}

// Takes the connection object, not the number itself. A negative total passes here; checkCounts
// rejects it for the timeline and commits, and buildReview raises it to 0 for code comments.
int64_t decodeCount(const js::value& value) {
  return asInteger(required(asObject(value), "totalCount"));
}

// Only the oid is required, because the force push and merge selections ask for nothing else. Its
// syntax is checked later, by buildCommit or revisionOf.
Commit decodeCommit(const js::value& value) {
  const js::object& object = asObject(value);
  Commit commit{asString(required(object, "oid")), optionalString(object, "messageHeadline"),
                optionalString(object, "committedDate"), std::nullopt, std::nullopt};
  if (const js::value* author = member(object, "author")) {
    const js::object& fields = asObject(*author);
    commit.authorName = optionalString(fields, "name");
    // The git author name and the GitHub account are separate: a commit can have a name and no
    // linked user, which is why buildCommit has a fallback.
    commit.authorUser = optionalRecord(fields, "user", decodeLogin);
  }
  return commit;
}

// Reads the fields of all item types whatever "__typename" says. A nested record without its
// required field, such as a label without a color, therefore throws before kindOf gets to decide
// whether the item is shown.
Node decodeNode(const js::value& value) {
  const js::object& object = asObject(value);
  Node node;
  node.typeName = asString(required(object, "__typename"));
  node.id = optionalString(object, "id");
  node.author = optionalRecord(object, "author", decodeLogin);
  node.actor = optionalRecord(object, "actor", decodeLogin);
  node.createdAt = optionalString(object, "createdAt");
  node.submittedAt = optionalString(object, "submittedAt");
  node.body = optionalString(object, "body");
  node.state = optionalString(object, "state");
  node.comments = optionalRecord(object, "comments", decodeCount);
  node.commit = optionalRecord(object, "commit", decodeCommit);
  node.mergeCommit = optionalRecord(object, "mergeCommit", decodeCommit);
  node.requestedReviewer = optionalRecord(object, "requestedReviewer", decodeNamed);
  node.label = optionalRecord(object, "label", decodeLabel);
  node.assignee = optionalRecord(object, "assignee", decodeNamed);
  node.afterCommit = optionalRecord(object, "afterCommit", decodeCommit);
  return node;
}

// A request without a reviewer becomes nullopt instead of an error, and requestedReviewer later
// skips it.
std::optional<Named> decodeRequest(const js::value& value) {
  return optionalRecord(asObject(value), "requestedReviewer", decodeNamed);
}

Review decodeReview(const js::value& value) {
  const js::object& object = asObject(value);
  return {optionalRecord(object, "author", decodeLogin), asString(required(object, "state"))};
}

// A null element is kept as an empty entry. interpret shows no event for it, but it still counts
// in timeline.size(), on which checkCounts and earlierEvents rely.
std::optional<Node> decodeTimelineNode(const js::value& value) {
  if (value.is_null()) return std::nullopt;
  return decodeNode(value);
}

// The connections must be present even when they hold nothing, while author, body, createdAt and
// milestone may be missing.
Pull decodePull(const js::object& object) {
  Pull pull;
  pull.id = asString(required(object, "id"));
  pull.number = asInteger(required(object, "number"));
  pull.state = asString(required(object, "state"));
  pull.isDraft = requiredBool(object, "isDraft");
  pull.body = optionalString(object, "body");
  pull.createdAt = optionalString(object, "createdAt");
  pull.baseRefName = asString(required(object, "baseRefName"));
  pull.headRefName = asString(required(object, "headRefName"));
  pull.author = optionalRecord(object, "author", decodeLogin);
  pull.labels = recordList(required(object, "labels"), decodeLabel);
  pull.milestone = optionalRecord(object, "milestone", [](const js::value& milestone) {
    return asString(required(asObject(milestone), "title"));
  });
  pull.assignees = recordList(required(object, "assignees"), decodeLogin);
  pull.reviewRequests = recordList(required(object, "reviewRequests"), decodeRequest);
  pull.latestReviews = recordList(required(object, "latestReviews"), decodeReview);
  pull.commitCount = decodeCount(required(object, "commits"));
  // Read twice: totalCount covers the whole filtered timeline, nodes just its newest part.
  // interpret turns the difference into earlierEvents.
  const js::value& timeline = required(object, "timelineItems");
  pull.timelineCount = decodeCount(timeline);
  pull.timeline = recordList(timeline, decodeTimelineNode);
  return pull;
}

// --- the rules of what is shown

// A login as shown: GitHub's bots keep their "[bot]" suffix, which is not part
// of the login syntax.
bool isShowableLogin(std::string_view login) {
  std::string stripped(login);
  // Each pass erases the five characters of "[bot]", so "helper[bot]" is checked as "helper". The
  // text shrinks every time, which ends the loop.
  for (size_t at; (at = stripped.find("[bot]")) != std::string::npos;) stripped.erase(at, 5);
  return isValidLogin(stripped);
}

// Gives back the login as received, with its suffix and letter case. A missing or malformed login
// yields nullopt, so callers leave the person out instead of failing.
std::optional<std::string> showableLogin(const std::optional<Login>& person) {
  if (!person || !person->login || !isShowableLogin(*person->login)) return std::nullopt;
  return person->login;
}

// Allows 1 to 100 lowercase letters, digits, '_' and '-', starting with a letter or digit:
// "web-ui" passes, "-web" fails at index 0 and "Web" fails on its capital.
bool isTeamSlug(std::string_view slug) {
  if (slug.empty() || slug.size() > 100) return false;
  for (size_t i = 0; i < slug.size(); ++i) {
    const char c = slug[i];
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && (i == 0 || (c != '_' && c != '-'))) return false;
  }
  return true;
}

// Expects exactly six hex digits without a leading '#', and returns them in lowercase: "D73A4A"
// becomes "d73a4a", while "#D73A4" has the right length but fails on '#'.
std::optional<std::string> labelColor(std::string_view color) {
  if (color.size() != 6) return std::nullopt;
  for (char c : color) {
    // The cast is needed because isxdigit is undefined for negative values, which a signed char
    // holds for bytes above 127.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return text::asciiLowercase(color);
}

bool isCommitID(const Commit& commit) { return isRevision(commit.oid); }

// Checks the length before parsing, and tells the parser through its second argument whether the
// text contains a '.', as in "10:00:00.5Z". A missing, overlong or unparsable text gives no date.
std::optional<Date> detailDate(const std::optional<std::string>& text) {
  if (!text || text::longerThan(*text, kDateLimit)) return std::nullopt;
  return parseInternetDateTime(*text, text->find('.') != std::string::npos);
}

// A missing or blank body leaves the event's text untouched. One over kBodyLimit is cut to that
// many characters and flagged, so a reader can tell it from a complete one.
void setBody(Event& event, const std::optional<std::string>& body) {
  if (!body || text::isBlank(*body)) return;
  event.textTruncated = text::longerThan(*body, kBodyLimit);
  event.text = event.textTruncated ? text::prefixCharacters(*body, kBodyLimit) : *body;
}

// An unknown state gives nullopt, and the review event then stays in the timeline without a state.
// In reviewerStatus the same result drops the reviewer from the list.
std::optional<ViewerReview::State> reviewState(std::string_view state) {
  if (state == "APPROVED") return ViewerReview::State::approved;
  if (state == "CHANGES_REQUESTED") return ViewerReview::State::changesRequested;
  if (state == "COMMENTED") return ViewerReview::State::commented;
  if (state == "DISMISSED") return ViewerReview::State::dismissed;
  return std::nullopt;
}

std::optional<Reviewer::Status> reviewerStatus(std::string_view state) {
  if (state == "APPROVED") return Reviewer::Status::approved;
  if (state == "CHANGES_REQUESTED") return Reviewer::Status::changesRequested;
  if (state == "COMMENTED") return Reviewer::Status::commented;
  if (state == "DISMISSED") return Reviewer::Status::dismissed;
  return std::nullopt;
}

// The reviewer or assignee an event is about.
std::optional<std::string> subjectOf(const std::optional<Named>& named) {
  if (!named) return std::nullopt;
  // An absent typeName compares unequal to "Team", so such a record is treated as a person and
  // needs a valid login.
  if (named->typeName == "Team") {
    if (!named->name) return std::nullopt;
    return text::prefixCharacters(*named->name, 100);
  }
  if (!named->login || !isShowableLogin(*named->login)) return std::nullopt;
  return named->login;
}

// Makes the same choice between team and person as subjectOf. A malformed slug is dropped while
// the team stays, but a team without a name is left out.
std::optional<Reviewer> requestedReviewer(const std::optional<Named>& named) {
  if (!named) return std::nullopt;
  if (named->typeName == "Team") {
    if (!named->name) return std::nullopt;
    std::optional<std::string> slug;
    if (named->slug && isTeamSlug(*named->slug)) slug = named->slug;
    return Reviewer{text::prefixCharacters(*named->name, 100), true, Reviewer::Status::requested,
                    slug};
  }
  if (!named->login || !isShowableLogin(*named->login)) return std::nullopt;
  return Reviewer{*named->login, false, Reviewer::Status::requested, std::nullopt};
}

// GitHub logins ignore letter case, so "Ann" and "ann" are the same person.
bool sameLogin(std::string_view a, std::string_view b) {
  return text::asciiLowercase(a) == text::asciiLowercase(b);
}

// Requests go in first and the latest reviews fill in the rest, so a person who approved and was
// then asked again appears once, as requested. The pull request's author is skipped in the second
// pass.
std::vector<Reviewer> reviewers(const Pull& pull, const std::optional<std::string>& author) {
  std::vector<Reviewer> list;
  // The limit counts entries looked at, not entries kept: if 5 of the first 30 requests are
  // unusable, 25 are listed and request 31 is not tried.
  const size_t requests = std::min(pull.reviewRequests.size(), kReviewerPassLimit);
  for (size_t i = 0; i < requests; ++i) {
    if (auto reviewer = requestedReviewer(pull.reviewRequests[i])) list.push_back(*reviewer);
  }
  const size_t reviews = std::min(pull.latestReviews.size(), kReviewerPassLimit);
  for (size_t i = 0; i < reviews; ++i) {
    const Review& review = pull.latestReviews[i];
    auto login = showableLogin(review.author);
    if (!login || (author && sameLogin(*author, *login))) continue;
    // Searches the list while it is being built, so it also drops a second review by the same
    // login. Teams are passed over, since a team's display name may equal somebody's login.
    const bool listed = std::any_of(list.begin(), list.end(), [&](const Reviewer& reviewer) {
      return !reviewer.isTeam && sameLogin(reviewer.name, *login);
    });
    auto status = reviewerStatus(review.state);
    if (listed || !status) continue;
    list.push_back(Reviewer{*login, false, *status, std::nullopt});
  }
  return list;
}

// An item without an id gets a random one, which differs at the next read, so such an id cannot be
// used to recognise the event later.
std::string eventID(const std::optional<std::string>& id) {
  if (!id) return json::uuidText(boost::uuids::random_generator()());
  return text::prefixCharacters(*id, 200);
}

// A missing commit is allowed and leaves the event without a revision, but a malformed oid fails
// the whole answer.
std::optional<std::string> revisionOf(const std::optional<Commit>& commit) {
  if (!commit) return std::nullopt;
  if (!isCommitID(*commit)) fail(BrokerIssue::responseInvalid);
  return commit->oid;
}

// Stricter than revisionOf: a commit event without a commit fails the answer too, as there would
// be nothing to show.
void buildCommit(Event& event, const Node& node) {
  if (!node.commit || !isCommitID(*node.commit)) fail(BrokerIssue::responseInvalid);
  const Commit& commit = *node.commit;
  event.actor = showableLogin(commit.authorUser);
  // The author name is free text, so it is clipped to 100 characters instead of being held to the
  // login syntax.
  if (!event.actor && commit.authorName)
    event.actor = text::prefixCharacters(*commit.authorName, 100);
  event.date = detailDate(commit.committedDate);
  if (commit.messageHeadline) event.text = text::prefixCharacters(*commit.messageHeadline, 500);
  event.revision = commit.oid;
}

// Requires node.state to be set, because it is dereferenced without a check; timelineEvent filters
// out reviews without one.
void buildReview(Event& event, const Node& node) {
  event.actor = showableLogin(node.author);
  // The submission time replaces the createdAt date that timelineEvent has already set. If it is
  // missing or unparsable, that earlier date stays.
  if (auto submitted = detailDate(node.submittedAt)) event.date = submitted;
  event.reviewState = reviewState(*node.state);
  setBody(event, node.body);
  if (node.comments) event.codeComments = std::max<int64_t>(*node.comments, 0);
}

// A malformed colour costs the event its colour but not its label name, unlike labels(), which
// drops the whole label.
void buildLabel(Event& event, const Node& node) {
  if (!node.label) return;
  event.subject = text::prefixCharacters(node.label->name, 100);
  event.subjectColor = labelColor(node.label->color);
}

// The names must match the "__typename" values of the item types requested in queries::pull. A new
// kind needs an entry here, its item type and fragment in the query, and a case in timelineEvent
// if it carries more than actor and date.
std::optional<Event::Kind> kindOf(std::string_view typeName) {
  static constexpr std::pair<std::string_view, Event::Kind> kKinds[] = {
      {"IssueComment", Event::Kind::comment},
      {"PullRequestReview", Event::Kind::review},
      {"PullRequestCommit", Event::Kind::commit},
      {"ReviewRequestedEvent", Event::Kind::reviewRequested},
      {"ReviewRequestRemovedEvent", Event::Kind::reviewRequestRemoved},
      {"ReadyForReviewEvent", Event::Kind::readyForReview},
      {"ConvertToDraftEvent", Event::Kind::convertedToDraft},
      {"HeadRefForcePushedEvent", Event::Kind::forcePushed},
      {"LabeledEvent", Event::Kind::labeled},
      {"UnlabeledEvent", Event::Kind::unlabeled},
      {"AssignedEvent", Event::Kind::assigned},
      {"MergedEvent", Event::Kind::merged},
      {"ClosedEvent", Event::Kind::closed},
      {"ReopenedEvent", Event::Kind::reopened},
      {"ReviewDismissedEvent", Event::Kind::reviewDismissed},
  };
  for (const auto& [name, kind] : kKinds) {
    if (name == typeName) return kind;
  }
  return std::nullopt;
}

// Returning nullopt hides one item, while a throw fails the whole answer. The common fields are
// set first, and the switch then overrides or adds what the kind needs.
std::optional<Event> timelineEvent(const Node& node) {
  const auto kind = kindOf(node.typeName);
  if (!kind) return std::nullopt;
  // A pending review has not been submitted yet. The test must come before buildReview, which
  // dereferences the state.
  if (*kind == Event::Kind::review && (!node.state || *node.state == "PENDING")) {
    return std::nullopt;
  }
  Event event;
  event.id = eventID(node.id);
  event.kind = *kind;
  event.actor = showableLogin(node.actor);
  event.date = detailDate(node.createdAt);
  switch (*kind) {
    case Event::Kind::comment:
      // The query selects "author" for comments and reviews and "actor" for the event types, so
      // the login read above is empty here.
      event.actor = showableLogin(node.author);
      setBody(event, node.body);
      break;
    case Event::Kind::review:
      buildReview(event, node);
      break;
    case Event::Kind::commit:
      // A commit is dated by committedDate alone; if that is unusable the event has no date, with
      // no fallback to createdAt.
      event.date.reset();
      buildCommit(event, node);
      break;
    case Event::Kind::reviewRequested:
    case Event::Kind::reviewRequestRemoved:
      event.subject = subjectOf(node.requestedReviewer);
      break;
    case Event::Kind::forcePushed:
      event.revision = revisionOf(node.afterCommit);
      break;
    case Event::Kind::labeled:
    case Event::Kind::unlabeled:
      buildLabel(event, node);
      break;
    case Event::Kind::assigned:
      event.subject = subjectOf(node.assignee);
      break;
    case Event::Kind::merged:
      event.revision = revisionOf(node.mergeCommit);
      break;
    default:
      break;
  }
  return event;
}

// Rejects negative totals and more nodes than were asked for. A timeline total below the number of
// nodes is let through, because interpret clamps that difference at 0.
void checkCounts(const Pull& pull) {
  if (pull.timelineCount < 0 || pull.timeline.size() > kTimelineWindow || pull.commitCount < 0) {
    fail(BrokerIssue::responseInvalid);
  }
}

// Letter case does not matter, but an unknown state fails the answer, whereas an unknown review
// state is merely left out.
PullDetail::State detailState(std::string_view state) {
  const std::string lowered = text::lowercase(state);
  if (lowered == "open") return PullDetail::State::open;
  if (lowered == "closed") return PullDetail::State::closed;
  if (lowered == "merged") return PullDetail::State::merged;
  fail(BrokerIssue::responseInvalid);
}

// Looks at the first 30 labels and then drops those with a malformed colour, so fewer may remain
// even if more labels follow.
std::vector<PullDetail::Label> labels(const Pull& pull) {
  std::vector<PullDetail::Label> list;
  for (size_t i = 0; i < std::min(pull.labels.size(), kLabelLimit); ++i) {
    const LabelValue& label = pull.labels[i];
    if (auto color = labelColor(label.color)) {
      list.push_back({text::prefixCharacters(label.name, 100), *color});
    }
  }
  return list;
}

std::vector<std::string> assignees(const Pull& pull) {
  std::vector<std::string> list;
  for (size_t i = 0; i < std::min(pull.assignees.size(), kAssigneeLimit); ++i) {
    if (auto login = showableLogin(pull.assignees[i])) list.push_back(*login);
  }
  return list;
}

// The returned pointer refers into data, so data must stay alive and unchanged while it is used. A
// missing repository and a missing pull request look the same to the caller.
const js::object* pullOf(const js::value& data) {
  const js::value* repository = member(asObject(data), "repository");
  if (!repository) return nullptr;
  const js::value* pull = member(asObject(*repository), "pullRequest");
  return pull ? &asObject(*pull) : nullptr;
}

}  // namespace

PullDetailQuery::PullDetailQuery(RepositoryName repository, int64_t number, std::string pullID)
    : repository_(std::move(repository)), number_(number), pullID_(std::move(pullID)) {
  // Checks the members, because the pullID argument has been moved from by now.
  if (number_ <= 0 || !isValidNodeID(pullID_)) fail(BrokerIssue::responseInvalid);
}

// The keys must equal the variable names $owner, $name and $number. The node id is not sent;
// interpret uses it to check the answer.
js::value PullDetailQuery::variables() const {
  return js::object{
      {"owner", repository_.owner()}, {"name", repository_.name()}, {"number", number_}};
}

PullDetail PullDetailQuery::interpret(const js::value& data) const {
  const js::object* found = pullOf(data);
  if (!found) fail(BrokerIssue::githubNotFound);
  const Pull pull = decodePull(*found);
  // GitHub looks the pull request up by owner, name and number, so comparing the node id is what
  // shows that this is still the one the client meant.
  if (pull.id != pullID_ || pull.number != number_) fail(BrokerIssue::revisionChanged);

  PullDetail detail;
  detail.state = detailState(pull.state);
  checkCounts(pull);
  // Stays empty when the login is missing or malformed; reviewers() then has no author to leave
  // out.
  const auto author = showableLogin(pull.author);
  detail.reviewers = reviewers(pull, author);

  Event opened;
  // Derived from the pull id, so the opening event keeps the same id from one read to the next.
  opened.id = "opened:" + pullID_;
  opened.kind = Event::Kind::opened;
  opened.actor = author;
  opened.date = detailDate(pull.createdAt);
  setBody(opened, pull.body);
  // Pushed before the loop so that the opening heads the list even when earlier events were cut
  // off. The timeline follows in the order received, without sorting by date.
  detail.events.push_back(std::move(opened));
  for (const auto& node : pull.timeline) {
    if (!node) continue;
    if (auto event = timelineEvent(*node)) detail.events.push_back(std::move(*event));
  }

  detail.pullID = pullID_;
  detail.repository = repository_.value();
  detail.number = number_;
  detail.isDraft = pull.isDraft;
  detail.baseRef = text::prefixCharacters(pull.baseRefName, 255);
  detail.headRef = text::prefixCharacters(pull.headRefName, 255);
  detail.labels = labels(pull);
  if (pull.milestone) detail.milestone = text::prefixCharacters(*pull.milestone, 255);
  detail.assignees = assignees(pull);
  detail.commitCount = pull.commitCount;
  // With a total of 130 and 100 nodes, 30 events are reported as earlier. Nodes that were null or
  // skipped count as received, and a total below the node count gives 0.
  detail.earlierEvents =
      std::max<int64_t>(pull.timelineCount - static_cast<int64_t>(pull.timeline.size()), 0);
  return detail;
}

// An awaitable starts when it is awaited, so repository must still be alive then, and an invalid
// number or id surfaces at that point, before anything is sent.
boost::asio::awaitable<PullDetail> GitHubGateway::pullDetail(const RepositoryName& repository,
                                                             int64_t number,
                                                             std::string pullID) const {
  const PullDetailQuery query(repository, number, std::move(pullID));
  // Arguments are named: GCC 12 mishandles temporaries passed to a coroutine.
  const std::string text = queries::pull();
  js::value variables = query.variables();
  const js::value data = co_await graphQL(text, std::move(variables));
  co_return query.interpret(data);
}

// The list sizes mirror the limits at the top of the file. "mergeCommit" is an alias that
// decodeNode reads apart from "commit", and the Reviewer fragment serves review requests and
// assignees alike, which is why both decode as Named.
std::string queries::pull() {
  return R"(query GHZarvoPull($owner: String!, $name: String!, $number: Int!) {
  repository(owner: $owner, name: $name) {
    pullRequest(number: $number) {
      id number state isDraft body createdAt baseRefName headRefName author { login }
      labels(first: 30) { nodes { name color } }
      milestone { title }
      assignees(first: 20) { nodes { login } }
      reviewRequests(first: 30) { nodes { requestedReviewer { ...Reviewer } } }
      latestReviews(first: 30) { nodes { author { login } state } }
      commits { totalCount }
      timelineItems(last: 100, itemTypes: [ISSUE_COMMENT, PULL_REQUEST_REVIEW, PULL_REQUEST_COMMIT,
        REVIEW_REQUESTED_EVENT, REVIEW_REQUEST_REMOVED_EVENT, READY_FOR_REVIEW_EVENT, CONVERT_TO_DRAFT_EVENT,
        HEAD_REF_FORCE_PUSHED_EVENT, LABELED_EVENT, UNLABELED_EVENT, ASSIGNED_EVENT, MERGED_EVENT, CLOSED_EVENT,
        REOPENED_EVENT, REVIEW_DISMISSED_EVENT]) {
        totalCount
        nodes {
          __typename
          ... on IssueComment { id author { login } createdAt body }
          ... on PullRequestReview { id author { login } createdAt submittedAt state body comments { totalCount } }
          ... on PullRequestCommit { id commit { oid messageHeadline committedDate author { name user { login } } } }
          ... on ReviewRequestedEvent { id actor { login } createdAt requestedReviewer { ...Reviewer } }
          ... on ReviewRequestRemovedEvent { id actor { login } createdAt requestedReviewer { ...Reviewer } }
          ... on ReadyForReviewEvent { id actor { login } createdAt }
          ... on ConvertToDraftEvent { id actor { login } createdAt }
          ... on HeadRefForcePushedEvent { id actor { login } createdAt afterCommit { oid } }
          ... on LabeledEvent { id actor { login } createdAt label { name color } }
          ... on UnlabeledEvent { id actor { login } createdAt label { name color } }
          ... on AssignedEvent { id actor { login } createdAt assignee { ...Reviewer } }
          ... on MergedEvent { id actor { login } createdAt mergeCommit: commit { oid } }
          ... on ClosedEvent { id actor { login } createdAt }
          ... on ReopenedEvent { id actor { login } createdAt }
          ... on ReviewDismissedEvent { id actor { login } createdAt }
        }
      }
    }
  }
}
fragment Reviewer on RequestedReviewer {
  __typename ... on User { login } ... on Team { name slug } ... on Bot { login } ... on Mannequin { login }
})";
}

}  // namespace zarvopr
