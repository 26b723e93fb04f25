#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Lenient readers for the broker's records: a missing or mistyped member reads
// as empty, so an older or newer broker never makes the client crash.
namespace zarvopr::client::fields {

std::string text(const boost::json::object& object, std::string_view key);
std::optional<std::string> optionalText(const boost::json::object& object, std::string_view key);
bool boolean(const boost::json::object& object, std::string_view key);
int64_t integer(const boost::json::object& object, std::string_view key);
std::optional<double> number(const boost::json::object& object, std::string_view key);
const boost::json::array& array(const boost::json::object& object, std::string_view key);
const boost::json::object& object(const boost::json::object& object, std::string_view key);

// "2024-01-02 15:04" in local time, from seconds since 2001-01-01.
std::string localDate(double referenceSeconds);

}  // namespace zarvopr::client::fields
