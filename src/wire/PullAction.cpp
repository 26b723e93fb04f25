#include "wire/PullAction.h"

#include <array>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cmath>
#include <set>

#include "wire/BodyText.h"
#include "wire/Failure.h"
#include "wire/Text.h"

namespace zarvopr {
namespace {

constexpr std::array<std::string_view, 4> kActionNames = {"comment", "rerequestReviews",
                                                          "rerunFailedJobs", "close"};
constexpr size_t kMaxReviewers = 15;

[[noreturn]] void invalid() { fail(BrokerIssue::responseInvalid); }

const boost::json::object& objectOf(const boost::json::value& value) {
  if (!value.is_object()) invalid();
  return value.get_object();
}

const boost::json::value& member(const boost::json::object& object, std::string_view key) {
  const auto* found = object.if_contains(key);
  if (!found) invalid();
  return *found;
}

std::string stringMember(const boost::json::object& object, std::string_view key) {
  const auto& value = member(object, key);
  if (!value.is_string()) invalid();
  return std::string(value.get_string());
}

std::vector<std::string> stringArrayMember(const boost::json::object& object,
                                           std::string_view key) {
  const auto& value = member(object, key);
  if (!value.is_array()) invalid();
  std::vector<std::string> strings;
  for (const auto& element : value.get_array()) {
    if (!element.is_string()) invalid();
    strings.emplace_back(element.get_string());
  }
  return strings;
}

// A JSON integer; a double counts when it is integral and fits, as 5.0 or 1e2.
int64_t integerMember(const boost::json::object& object, std::string_view key) {
  const auto& value = member(object, key);
  if (value.is_int64()) return value.get_int64();
  if (value.is_double()) {
    const double number = value.get_double();
    if (std::trunc(number) == number && number >= -0x1p63 && number < 0x1p63) {
      return static_cast<int64_t>(number);
    }
  }
  invalid();
}

// The only action member of `top`; none or several are refused.
std::string_view actionName(const boost::json::object& top) {
  std::string_view found;
  int count = 0;
  for (std::string_view name : kActionNames) {
    if (top.contains(name)) {
      found = name;
      ++count;
    }
  }
  if (count != 1) invalid();
  return found;
}

PullAction decodeAction(std::string_view name, const boost::json::object& body) {
  if (name == "comment") return {PullAction::Comment{stringMember(body, "_0")}};
  if (name == "rerequestReviews") {
    return {PullAction::RerequestReviews{stringArrayMember(body, "users"),
                                         stringArrayMember(body, "teams")}};
  }
  if (name == "rerunFailedJobs") return {PullAction::RerunFailedJobs{integerMember(body, "runID")}};
  return {PullAction::Close{}};
}

bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}
bool isLowerAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// ^[A-Za-z0-9][A-Za-z0-9-]{0,38}$
bool isUserLogin(std::string_view login) {
  if (login.empty() || login.size() > 39 || !isAlnum(login.front())) return false;
  for (char c : login) {
    if (!isAlnum(c) && c != '-') return false;
  }
  return true;
}

// ^[a-z0-9][a-z0-9_-]{0,99}$
bool isTeamSlug(std::string_view slug) {
  if (slug.empty() || slug.size() > 100 || !isLowerAlnum(slug.front())) return false;
  for (char c : slug) {
    if (!isLowerAlnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

bool isValidComment(const PullAction::Comment& comment) {
  return body::fits(comment.text) && !text::isBlank(comment.text);
}

bool isValidRerequest(const PullAction::RerequestReviews& request) {
  const size_t total = request.users.size() + request.teams.size();
  if (total < 1 || total > kMaxReviewers) return false;
  std::set<std::string> seen;
  for (const auto& user : request.users) {
    if (!isUserLogin(user) || !seen.insert(text::asciiLowercase(user)).second) return false;
  }
  for (const auto& team : request.teams) {
    if (!isTeamSlug(team) || !seen.insert(team).second) return false;
  }
  return true;
}

}  // namespace

PullAction PullAction::decode(std::string_view json) {
  boost::system::error_code error;
  boost::json::parse_options options;
  options.max_depth = kNestingLimit;
  const boost::json::value top = boost::json::parse(json, error, {}, options);
  if (error) invalid();
  const auto& object = objectOf(top);
  const std::string_view name = actionName(object);
  return decodeAction(name, objectOf(object.at(name)));
}

bool PullAction::isValid() const {
  struct Visitor {
    bool operator()(const Comment& comment) const { return isValidComment(comment); }
    bool operator()(const RerequestReviews& request) const { return isValidRerequest(request); }
    bool operator()(const RerunFailedJobs& rerun) const { return rerun.runID > 0; }
    bool operator()(const Close&) const { return true; }
  };
  return std::visit(Visitor{}, value);
}

}  // namespace zarvopr
