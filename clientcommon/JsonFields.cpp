#include "JsonFields.h"

#include <cmath>
#include <ctime>

#include "wire/Date.h"

namespace zarvopr::client::fields {

std::string text(const boost::json::object& object, std::string_view key) {
  return optionalText(object, key).value_or("");
}

std::optional<std::string> optionalText(const boost::json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

bool boolean(const boost::json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  return value != nullptr && value->is_bool() && value->get_bool();
}

int64_t integer(const boost::json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  if (value == nullptr) return 0;
  if (value->is_int64()) return value->get_int64();
  if (value->is_uint64() && value->get_uint64() <= INT64_MAX) {
    return static_cast<int64_t>(value->get_uint64());
  }
  return 0;
}

std::optional<double> number(const boost::json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  if (value == nullptr || !value->is_number()) return std::nullopt;
  return value->to_number<double>();
}

const boost::json::array& array(const boost::json::object& object, std::string_view key) {
  static const boost::json::array empty;
  const auto* value = object.if_contains(key);
  return value != nullptr && value->is_array() ? value->get_array() : empty;
}

const boost::json::object& object(const boost::json::object& object, std::string_view key) {
  static const boost::json::object empty;
  const auto* value = object.if_contains(key);
  return value != nullptr && value->is_object() ? value->get_object() : empty;
}

std::string localDate(double referenceSeconds) {
  double unix = Date::fromReferenceSeconds(referenceSeconds).unixSeconds();
  if (!std::isfinite(unix) || std::fabs(unix) > 1e12) return "?";
  std::time_t when = static_cast<std::time_t>(unix);
  std::tm local{};
  char buffer[32];
  if (localtime_r(&when, &local) == nullptr ||
      std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &local) == 0) {
    return "?";
  }
  return buffer;
}

}  // namespace zarvopr::client::fields
