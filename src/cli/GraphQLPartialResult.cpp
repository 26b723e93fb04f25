#include "cli/GraphQLPartialResult.h"

#include <array>
#include <boost/json.hpp>
#include <optional>

#include "wire/Failure.h"
#include "wire/Json.h"
#include "wire/Text.h"

namespace zarvopr {
namespace {

namespace bj = boost::json;

std::optional<bj::object> parseObject(std::string_view text) {
  boost::system::error_code error;
  auto value = bj::parse(text, error);
  if (error || !value.is_object()) return std::nullopt;
  return std::move(value.get_object());
}

bool isIndex(const bj::value& value, std::int64_t most) {
  if (value.is_int64()) return value.get_int64() >= 0 && value.get_int64() <= most;
  if (value.is_uint64()) return value.get_uint64() <= std::uint64_t(most);
  return false;
}

bool isString(const bj::value& value, std::string_view text) {
  return value.is_string() && value.get_string() == text;
}

// "commits", "nodes", 0, "commit", "statusCheckRollup", "contexts", "nodes",
// k, "deployment", then optionally "id" or "commitOid".
bool isCheckDeploymentTail(const bj::array& path, size_t from) {
  constexpr std::array<std::string_view, 9> shape = {
      "commits",  "nodes", "0", "commit",    "statusCheckRollup",
      "contexts", "nodes", "k", "deployment"};
  size_t rest = path.size() - from;
  if (rest != shape.size() && rest != shape.size() + 1) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    const auto& element = path[from + i];
    if (shape[i] == "0") {
      if (!isIndex(element, 0)) return false;
    } else if (shape[i] == "k") {
      if (!isIndex(element, 49)) return false;
    } else if (!isString(element, shape[i])) {
      return false;
    }
  }
  if (rest == shape.size()) return true;
  const auto& last = path.back();
  return isString(last, "id") || isString(last, "commitOid");
}

bool isDeploymentPath(const bj::array& path) {
  if (path.size() >= 2 && isString(path[0], "nodes") && isIndex(path[1], 24)) {
    return isCheckDeploymentTail(path, 2);
  }
  if (path.size() >= 3 && (isString(path[0], "requested") || isString(path[0], "authored")) &&
      isString(path[1], "nodes") && isIndex(path[2], 99)) {
    return isCheckDeploymentTail(path, 3);
  }
  return false;
}

bool isReviewedError(const bj::object& error) {
  const auto& path = error.at("path").get_array();
  const auto* type = error.if_contains("type");
  bool rateLimited = type != nullptr && isString(*type, "RATE_LIMITED");
  return !path.empty() && isString(path[0], "reviewed") && !rateLimited;
}

bool isTolerable(const bj::object& error) {
  const auto* path = error.if_contains("path");
  if (path == nullptr || !path->is_array()) return false;
  if (isReviewedError(error)) return true;
  const auto* type = error.if_contains("type");
  bool deniedType =
      type != nullptr && (isString(*type, "FORBIDDEN") || isString(*type, "NOT_FOUND"));
  return deniedType && isDeploymentPath(path->get_array());
}

[[noreturn]] void cannotFollow() { fail(BrokerIssue::responseInvalid); }

bj::value& step(bj::value& at, const bj::value& element) {
  if (element.is_string()) {
    auto* object = at.if_object();
    if (object == nullptr) cannotFollow();
    auto found = object->find(element.get_string());
    if (found == object->end()) cannotFollow();
    return found->value();
  }
  auto* array = at.if_array();
  if (array == nullptr) cannotFollow();
  auto index = element.to_number<std::size_t>();
  if (index >= array->size()) cannotFollow();
  return (*array)[index];
}

void nullDeployment(bj::value& data, const bj::array& path) {
  bj::value* at = &data;
  for (const auto& element : path) {
    if (isString(element, "deployment")) break;
    at = &step(*at, element);
  }
  auto* holder = at->if_object();
  if (holder == nullptr) cannotFollow();
  (*holder)["deployment"] = nullptr;
}

void apply(bj::value& data, const bj::object& error) {
  if (isReviewedError(error)) {
    auto* object = data.if_object();
    if (object == nullptr) cannotFollow();
    (*object)["reviewed"] = nullptr;
  } else {
    nullDeployment(data, error.at("path").get_array());
  }
}

const bj::array* errorObjects(const bj::object& object) {
  const auto* errors = object.if_contains("errors");
  if (errors == nullptr || !errors->is_array() || errors->get_array().empty()) return nullptr;
  for (const auto& error : errors->get_array()) {
    if (!error.is_object()) return nullptr;
  }
  return &errors->get_array();
}

}  // namespace

bool GraphQLPartialResult::hasErrors(std::string_view body) {
  if (body.find("\"errors\"") == std::string_view::npos) return false;
  auto object = parseObject(body);
  if (!object) return false;
  const auto* errors = object->if_contains("errors");
  return errors != nullptr && errors->is_array();
}

bool GraphQLPartialResult::isRateLimited(std::string_view body) {
  auto object = parseObject(body);
  if (!object) return false;
  const auto* errors = object->if_contains("errors");
  if (errors == nullptr || errors->is_null()) return false;
  if (!errors->is_array()) return false;
  bool limited = false;
  for (const auto& error : errors->get_array()) {
    // Like a strict decoder: one malformed failure spoils the whole envelope.
    if (!error.is_object()) return false;
    const auto* type = error.get_object().if_contains("type");
    if (type == nullptr || type->is_null()) continue;
    if (!type->is_string()) return false;
    limited = limited || type->get_string() == "RATE_LIMITED";
  }
  return limited;
}

bool GraphQLPartialResult::isRepairableQuery(std::string_view requestBody) {
  auto object = parseObject(requestBody);
  if (!object) return false;
  const auto* query = object->if_contains("query");
  if (query == nullptr || !query->is_string()) return false;
  auto text = text::trimWhitespace(query->get_string());
  for (std::string_view operation : {"GHZarvoInbox", "GHZarvoPullMetadata"}) {
    if (!text.starts_with("query " + std::string(operation) + "(")) continue;
    const auto* name = object->if_contains("operationName");
    return name == nullptr || isString(*name, operation);
  }
  return false;
}

std::string GraphQLPartialResult::repaired(const std::string& body) {
  if (body.find("\"errors\"") == std::string::npos) return body;
  auto object = parseObject(body);
  if (!object) return body;
  const auto* errors = errorObjects(*object);
  if (errors == nullptr || !object->contains("data")) return body;
  for (const auto& error : *errors) {
    if (!isTolerable(error.get_object())) return body;
  }
  bj::value data = object->at("data");
  for (const auto& error : *errors) apply(data, error.get_object());
  object->erase("errors");
  (*object)["data"] = std::move(data);
  try {
    return zarvopr::json::serialize(*object);
  } catch (const BrokerFailure&) {
    fail(BrokerIssue::responseInvalid);  // a number JSON cannot carry
  }
}

}  // namespace zarvopr
