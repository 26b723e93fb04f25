/*
 * Turns the text of a GitHub answer into a Boost.JSON tree and picks typed members out of it. A
 * lookup goes through member, which merges absent and null, and then through a type check; a
 * required member that is not there and a wrong type both end in invalid. Objects and arrays come
 * back as references or pointers into the tree, so the parsed value has to outlive them, while
 * strings are copied out.
 */
#include "gateway/JsonRead.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <limits>

#include "wire/Failure.h"

namespace zarvopr::jsonRead {

namespace json = boost::json;

namespace {

[[noreturn]] void invalid() { fail(BrokerIssue::responseInvalid); }

}  // namespace

json::storage_ptr answerStorage(std::string_view body) {
  // The body's length is a size hint for the first block; the arena takes further blocks when the
  // tree needs more.
  return json::make_shared_resource<json::monotonic_resource>(body.size());
}

json::value parseAnswer(std::string_view body) {
  json::error_code error;
  json::value value = json::parse(body, error, answerStorage(body));
  // This overload reports bad syntax through error instead of throwing, so without the check a
  // null value would pass for the answer.
  if (error) invalid();
  return value;
}

const json::value* member(const json::object& object, std::string_view key) {
  const json::value* found = object.if_contains(key);
  return found && !found->is_null() ? found : nullptr;
}

const json::value& required(const json::object& object, std::string_view key) {
  const json::value* found = member(object, key);
  if (!found) invalid();
  return *found;
}

const json::object& asObject(const json::value& value) {
  if (!value.is_object()) invalid();
  return value.get_object();
}

const json::array& asArray(const json::value& value) {
  if (!value.is_array()) invalid();
  return value.get_array();
}

std::string asString(const json::value& value) {
  if (!value.is_string()) invalid();
  return std::string(value.get_string());
}

int64_t asInteger(const json::value& value) {
  if (value.is_int64()) return value.get_int64();
  // A parsed integer above the int64_t range arrives as uint64: 9223372036854775808, one past the
  // maximum, is refused. A double is refused too, so 1.0 does not pass for 1.
  if (value.is_uint64() && value.get_uint64() <= uint64_t(std::numeric_limits<int64_t>::max())) {
    return static_cast<int64_t>(value.get_uint64());
  }
  invalid();
}

const json::object* optionalObject(const json::object& object, std::string_view key) {
  const json::value* found = member(object, key);
  return found ? &asObject(*found) : nullptr;
}

const json::object& requiredObject(const json::object& object, std::string_view key) {
  return asObject(required(object, key));
}

const json::array* optionalArray(const json::object& object, std::string_view key) {
  const json::value* found = member(object, key);
  return found ? &asArray(*found) : nullptr;
}

const json::array& requiredArray(const json::object& object, std::string_view key) {
  return asArray(required(object, key));
}

std::optional<std::string> optionalString(const json::object& object, std::string_view key) {
  const json::value* found = member(object, key);
  if (!found) return std::nullopt;
  return asString(*found);
}

std::string requiredString(const json::object& object, std::string_view key) {
  return asString(required(object, key));
}

std::optional<bool> optionalBool(const json::object& object, std::string_view key) {
  const json::value* found = member(object, key);
  if (!found) return std::nullopt;
  if (!found->is_bool()) invalid();
  return found->get_bool();
}

bool requiredBool(const json::object& object, std::string_view key) {
  const std::optional<bool> found = optionalBool(object, key);
  // This tests whether a value was found, not the value itself, so a member that is false gets
  // through.
  if (!found) invalid();
  return *found;
}

int64_t requiredInteger(const json::object& object, std::string_view key) {
  return asInteger(required(object, key));
}

}  // namespace zarvopr::jsonRead
