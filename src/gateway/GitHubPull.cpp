#include "gateway/GitHubPull.h"

#include <boost/json.hpp>
#include <string_view>

#include "gateway/JsonRead.h"

namespace zarvopr {
namespace {

namespace json = boost::json;

using jsonRead::asObject;
using jsonRead::optionalArray;
using jsonRead::optionalBool;
using jsonRead::optionalString;
using jsonRead::required;
using jsonRead::requiredInteger;
using jsonRead::requiredObject;
using jsonRead::requiredString;

std::optional<std::vector<GitHubPerson>> optionalPeople(const json::object& object,
                                                        std::string_view key) {
  const json::array* found = optionalArray(object, key);
  if (!found) return std::nullopt;
  std::vector<GitHubPerson> people;
  people.reserve(found->size());
  for (const json::value& element : *found) people.push_back(decodeGitHubPerson(element));
  return people;
}

}  // namespace

GitHubPerson decodeGitHubPerson(const json::value& value) {
  const json::object& object = asObject(value);
  GitHubPerson person;
  person.login = requiredString(object, "login");
  person.node_id = optionalString(object, "node_id");
  return person;
}

GitHubPull decodeGitHubPull(const json::value& value) {
  const json::object& object = asObject(value);
  GitHubPull pull;
  pull.number = requiredInteger(object, "number");
  pull.title = requiredString(object, "title");
  pull.user = decodeGitHubPerson(required(object, "user"));
  pull.head.sha = requiredString(requiredObject(object, "head"), "sha");
  pull.state = requiredString(object, "state");
  pull.draft = optionalBool(object, "draft");
  pull.requested_reviewers = optionalPeople(object, "requested_reviewers");
  pull.node_id = optionalString(object, "node_id");
  pull.created_at = optionalString(object, "created_at");
  return pull;
}

}  // namespace zarvopr
