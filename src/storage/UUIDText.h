#pragma once

#include <boost/uuid/uuid.hpp>
#include <optional>
#include <string>
#include <string_view>

// The text forms of UUIDs this folder accepts. Boost's own parser also takes
// braces and the 32-digit form, so the 36-character layout is checked first.
namespace zarvopr::uuidtext {

// 36 characters, hyphens at 8, 13, 18 and 23, hexadecimal digits of either case.
std::optional<boost::uuids::uuid> parse(std::string_view text);
// Upper-case canonical text, as a new writer id is written.
std::string format(const boost::uuids::uuid& id);
// True when `text` parses and formats back to itself (upper case only).
bool isCanonical(std::string_view text);
std::string random();

}  // namespace zarvopr::uuidtext
