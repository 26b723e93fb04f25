#include "wire/JsonText.h"

#include <algorithm>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "wire/Failure.h"
#include "wire/Json.h"

namespace zarvopr::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool needsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Whether any of eight bytes needs escaping, without looking at each: replies
// carry megabytes of plain text.
bool anyNeedsEscape(uint64_t bytes) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighs = 0x8080808080808080;
  auto hasZero = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  const uint64_t below = (bytes - kOnes * 0x20) & ~bytes & kHighs;
  return (below | hasZero(bytes ^ (kOnes * '"')) | hasZero(bytes ^ (kOnes * '\\'))) != 0;
}

void appendEscaped(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
  }
}

}  // namespace

void JsonText::separate() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!first_) text_ += ',';
  first_ = false;
}

void JsonText::open(char bracket) {
  separate();
  text_ += bracket;
  first_ = true;
}

void JsonText::close(char bracket) {
  text_ += bracket;
  first_ = false;
}

void JsonText::key(std::string_view name) {
  string(name);
  text_ += ':';
  afterKey_ = true;
}

void JsonText::string(std::string_view value) {
  separate();
  text_ += '"';
  size_t plain = 0;
  size_t at = 0;
  while (at < value.size()) {
    for (uint64_t bytes; at + 8 <= value.size(); at += 8) {
      std::memcpy(&bytes, value.data() + at, sizeof bytes);
      if (anyNeedsEscape(bytes)) break;
    }
    // Byte by byte through the eight that hold an escape, or the tail.
    for (const size_t stop = std::min(value.size(), at + 8); at < stop; ++at) {
      auto c = static_cast<unsigned char>(value[at]);
      if (!needsEscape(c)) continue;
      text_.append(value.data() + plain, at - plain);
      appendEscaped(text_, c);
      plain = at + 1;
    }
  }
  text_.append(value.data() + plain, value.size() - plain);
  text_ += '"';
}

void JsonText::integer(int64_t value) {
  separate();
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  text_.append(digits, end);
}

void JsonText::boolean(bool value) {
  separate();
  text_ += value ? "true" : "false";
}

void JsonText::date(Date value) {
  const boost::json::value encoded = json::date(value);
  if (encoded.is_int64()) return integer(encoded.get_int64());
  // Fractional seconds are rare; the library's own number format is kept.
  if (!std::isfinite(encoded.get_double())) fail(BrokerIssue::transportUnavailable);
  separate();
  text_ += boost::json::serialize(encoded);
}

}  // namespace zarvopr::json
