#include "wire/JsonText.h"

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <charconv>
#include <cmath>

#include "wire/Failure.h"
#include "wire/Json.h"

namespace zarvopr::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

bool needsEscape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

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
  for (size_t at = 0; at < value.size(); ++at) {
    auto c = static_cast<unsigned char>(value[at]);
    if (!needsEscape(c)) continue;
    text_.append(value.data() + plain, at - plain);
    appendEscaped(text_, c);
    plain = at + 1;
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
