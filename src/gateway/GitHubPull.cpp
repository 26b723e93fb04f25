#include "gateway/GitHubPull.h"

#include <boost/json.hpp>
#include <limits>
#include <string_view>

#include "wire/Failure.h"

namespace zarvopr {
namespace {

namespace json = boost::json;

[[noreturn]] void undecodable() { fail(BrokerIssue::responseInvalid); }

const json::object& asObject(const json::value& value) {
  if (!value.is_object()) undecodable();
  return value.get_object();
}

// JSON null reads as absent, like an omitted key.
const json::value* optionalMember(const json::object& object, std::string_view key) {
  const json::value* found = object.if_contains(key);
  return found && !found->is_null() ? found : nullptr;
}

const json::value& requiredMember(const json::object& object, std::string_view key) {
  const json::value* found = optionalMember(object, key);
  if (!found) undecodable();
  return *found;
}

std::string asString(const json::value& value) {
  if (!value.is_string()) undecodable();
  return std::string(value.get_string());
}

int64_t asInteger(const json::value& value) {
  if (value.is_int64()) return value.get_int64();
  if (value.is_uint64() && value.get_uint64() <= uint64_t(std::numeric_limits<int64_t>::max())) {
    return int64_t(value.get_uint64());
  }
  undecodable();
}

std::optional<std::string> optionalString(const json::object& object, std::string_view key) {
  const json::value* found = optionalMember(object, key);
  if (!found) return std::nullopt;
  return asString(*found);
}

std::optional<bool> optionalBool(const json::object& object, std::string_view key) {
  const json::value* found = optionalMember(object, key);
  if (!found) return std::nullopt;
  if (!found->is_bool()) undecodable();
  return found->get_bool();
}

std::optional<std::vector<GitHubPerson>> optionalPeople(const json::object& object,
                                                        std::string_view key) {
  const json::value* found = optionalMember(object, key);
  if (!found) return std::nullopt;
  if (!found->is_array()) undecodable();
  std::vector<GitHubPerson> people;
  people.reserve(found->get_array().size());
  for (const json::value& element : found->get_array())
    people.push_back(decodeGitHubPerson(element));
  return people;
}

}  // namespace

GitHubPerson decodeGitHubPerson(const json::value& value) {
  const json::object& object = asObject(value);
  GitHubPerson person;
  person.login = asString(requiredMember(object, "login"));
  person.node_id = optionalString(object, "node_id");
  return person;
}

GitHubPull decodeGitHubPull(const json::value& value) {
  const json::object& object = asObject(value);
  GitHubPull pull;
  pull.number = asInteger(requiredMember(object, "number"));
  pull.title = asString(requiredMember(object, "title"));
  pull.user = decodeGitHubPerson(requiredMember(object, "user"));
  pull.head.sha = asString(requiredMember(asObject(requiredMember(object, "head")), "sha"));
  pull.state = asString(requiredMember(object, "state"));
  pull.draft = optionalBool(object, "draft");
  pull.requested_reviewers = optionalPeople(object, "requested_reviewers");
  pull.node_id = optionalString(object, "node_id");
  pull.created_at = optionalString(object, "created_at");
  return pull;
}

}  // namespace zarvopr
