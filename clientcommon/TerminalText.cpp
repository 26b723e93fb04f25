#include "TerminalText.h"

#include <sys/ioctl.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace zarvopr::client::terminal {

namespace {

constexpr utf8proc_int32_t kReplacement = 0xFFFD;
constexpr std::string_view kEllipsis = "…";

struct Scalar {
  utf8proc_int32_t value;
  size_t length;  // bytes in the input
};

// Decodes one scalar; an invalid byte becomes a replacement of length 1.
Scalar next(std::string_view text, size_t at) {
  utf8proc_int32_t value = 0;
  auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                 static_cast<utf8proc_ssize_t>(text.size() - at), &value);
  if (length <= 0) return {kReplacement, 1};
  return {value, static_cast<size_t>(length)};
}

bool joinsClusters(utf8proc_int32_t c) { return c == 0x200C || c == 0x200D; }

utf8proc_int32_t safeScalar(utf8proc_int32_t c, bool keepNewlines) {
  if (c == '\n') return keepNewlines ? c : ' ';
  if (c == '\t' || c == '\r') return ' ';
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CS:
      return kReplacement;
    case UTF8PROC_CATEGORY_CF:
      return joinsClusters(c) ? c : kReplacement;
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return keepNewlines ? '\n' : ' ';
    default:
      return c;
  }
}

void append(std::string& out, utf8proc_int32_t c) {
  utf8proc_uint8_t buffer[4];
  auto length = utf8proc_encode_char(c, buffer);
  out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(length));
}

std::string sanitize(std::string_view text, bool keepNewlines) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    Scalar scalar = next(text, at);
    if (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') {
      ++at;
      continue;
    }
    append(out, safeScalar(scalar.value, keepNewlines));
    at += scalar.length;
  }
  return out;
}

// Whitespace between tokens stays; anything else of these can only stand
// inside a string, where an escape means the same.
bool needsJsonEscape(utf8proc_int32_t c) {
  if (c == '\t' || c == '\n' || c == '\r') return false;
  switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

void appendUnitEscape(std::string& out, unsigned unit) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "\\u%04X", unit);
  out += buffer;
}

void appendJsonEscape(std::string& out, utf8proc_int32_t c) {
  auto value = static_cast<unsigned>(c);
  if (value < 0x10000) return appendUnitEscape(out, value);
  value -= 0x10000;
  appendUnitEscape(out, 0xD800 + (value >> 10));
  appendUnitEscape(out, 0xDC00 + (value & 0x3FF));
}

struct Cluster {
  size_t begin;
  size_t end;
  size_t width;
};

std::vector<Cluster> clusters(std::string_view text) {
  std::vector<Cluster> result;
  utf8proc_int32_t state = 0;
  utf8proc_int32_t previous = -1;
  for (size_t at = 0; at < text.size();) {
    Scalar scalar = next(text, at);
    bool boundary =
        previous < 0 || utf8proc_grapheme_break_stateful(previous, scalar.value, &state);
    size_t columns = static_cast<size_t>(std::max(0, utf8proc_charwidth(scalar.value)));
    if (boundary) {
      result.push_back({at, at + scalar.length, columns});
    } else {
      result.back().end = at + scalar.length;
      result.back().width = std::max(result.back().width, columns);
    }
    previous = scalar.value;
    at += scalar.length;
  }
  return result;
}

}  // namespace

std::string singleLine(std::string_view text) { return sanitize(text, false); }
std::string multiLine(std::string_view text) { return sanitize(text, true); }

std::string escapedJson(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (size_t at = 0; at < json.size();) {
    Scalar scalar = next(json, at);
    bool invalid = scalar.length == 1 && static_cast<unsigned char>(json[at]) >= 0x80;
    if (invalid || needsJsonEscape(scalar.value)) {
      appendJsonEscape(out, scalar.value);
    } else {
      out.append(json.substr(at, scalar.length));
    }
    at += scalar.length;
  }
  return out;
}

size_t width(std::string_view text) {
  size_t total = 0;
  for (const auto& cluster : clusters(text)) total += cluster.width;
  return total;
}

std::string fit(std::string_view text, size_t columns) {
  auto parts = clusters(text);
  size_t total = 0;
  for (const auto& cluster : parts) total += cluster.width;
  if (total <= columns) return std::string(text);
  if (columns == 0) return {};
  size_t used = 0;
  size_t end = 0;
  for (const auto& cluster : parts) {
    if (used + cluster.width > columns - 1) break;
    used += cluster.width;
    end = cluster.end;
  }
  return std::string(text.substr(0, end)) + std::string(kEllipsis);
}

std::string pad(std::string_view text, size_t columns) {
  size_t used = width(text);
  std::string out(text);
  if (used < columns) out.append(columns - used, ' ');
  return out;
}

std::optional<size_t> columns() {
  if (!isatty(STDOUT_FILENO)) return std::nullopt;
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace zarvopr::client::terminal
