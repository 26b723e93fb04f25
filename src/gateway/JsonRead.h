#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Strict reading of GitHub's answers, shared by every decoder of the gateway.
// A member that is absent or null is "not there"; a required member that is not
// there, or any member of the wrong type, throws BrokerFailure(responseInvalid).
namespace zarvopr::jsonRead {

// Throws BrokerFailure(responseInvalid) when `body` is not JSON.
boost::json::value parseAnswer(std::string_view body);
// An answer's tree is read, never edited, and dropped whole: one arena per
// answer, released with the last value that shares it.
boost::json::storage_ptr answerStorage(std::string_view body);

// Null when the member is absent or null.
const boost::json::value* member(const boost::json::object& object, std::string_view key);
const boost::json::value& required(const boost::json::object& object, std::string_view key);

const boost::json::object& asObject(const boost::json::value& value);
const boost::json::array& asArray(const boost::json::value& value);
std::string asString(const boost::json::value& value);
// Any integer that fits int64_t.
int64_t asInteger(const boost::json::value& value);

const boost::json::object* optionalObject(const boost::json::object& object, std::string_view key);
const boost::json::object& requiredObject(const boost::json::object& object, std::string_view key);
const boost::json::array* optionalArray(const boost::json::object& object, std::string_view key);
const boost::json::array& requiredArray(const boost::json::object& object, std::string_view key);
std::optional<std::string> optionalString(const boost::json::object& object, std::string_view key);
std::string requiredString(const boost::json::object& object, std::string_view key);
std::optional<bool> optionalBool(const boost::json::object& object, std::string_view key);
bool requiredBool(const boost::json::object& object, std::string_view key);
int64_t requiredInteger(const boost::json::object& object, std::string_view key);

// The objects of a list whose elements may be null, each read by `read`.
template <typename T, typename Read>
std::vector<std::optional<T>> nullableList(const boost::json::array& array, Read read) {
  std::vector<std::optional<T>> list;
  list.reserve(array.size());
  for (const auto& element : array) {
    if (element.is_null()) {
      list.emplace_back();
    } else {
      list.emplace_back(read(asObject(element)));
    }
  }
  return list;
}

}  // namespace zarvopr::jsonRead
