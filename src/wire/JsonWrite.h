#pragma once

#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/Date.h"
#include "wire/Json.h"
#include "wire/Text.h"

// Writing record members by the conventions of wire/Json.h: an absent optional
// is left out, never written as null.
namespace zarvopr::json {

template <typename T>
void putOptional(boost::json::object& object, std::string_view key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

// Optional text from outside JSON (a path, the environment): left out unless
// it is valid UTF-8, which every reply must be.
inline void putOptionalText(boost::json::object& object, std::string_view key,
                            const std::optional<std::string>& value) {
  if (value && text::isValidUtf8(*value)) object[key] = *value;
}

inline void putDate(boost::json::object& object, std::string_view key,
                    const std::optional<Date>& value) {
  if (value) object[key] = date(*value);
}

// An optional enumeration, under its wire name.
template <typename Enum>
void putName(boost::json::object& object, std::string_view key, const std::optional<Enum>& value) {
  if (value) object[key] = wireName(*value);
}

// Each item by its record's toJson.
template <typename T>
boost::json::array arrayOf(const std::vector<T>& items) {
  boost::json::array array;
  array.reserve(items.size());
  for (const auto& item : items) array.push_back(toJson(item));
  return array;
}

}  // namespace zarvopr::json
