#include "wire/Text.h"

#include <utf8proc.h>

namespace zarvopr::text {
namespace {

// Decodes one scalar at `pos`; returns its byte length (1 for an invalid byte,
// reported as scalar -1).
size_t decode(std::string_view text, size_t pos, utf8proc_int32_t& scalar) {
  // Nearly all text GitHub sends is ASCII; skip the library call for it.
  auto first = static_cast<unsigned char>(text[pos]);
  if (first < 0x80) {
    scalar = first;
    return 1;
  }
  auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                            static_cast<utf8proc_ssize_t>(text.size() - pos), &scalar);
  if (n <= 0) {
    scalar = -1;
    return 1;
  }
  return static_cast<size_t>(n);
}

// Whether `match` holds for any scalar of `text` (-1 for each invalid byte).
template <typename Match>
bool anyScalar(std::string_view text, Match match) {
  size_t pos = 0;
  while (pos < text.size()) {
    utf8proc_int32_t scalar;
    pos += decode(text, pos, scalar);
    if (match(scalar)) return true;
  }
  return false;
}

bool isWhitespace(utf8proc_int32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
  if (c < 0) return false;
  if (c < 0x80) return c == ' ';
  auto category = utf8proc_category(c);
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

bool isAsciiScalar(utf8proc_int32_t scalar) { return scalar >= 0 && scalar < 0x80; }

// Between two ASCII scalars the only unbroken pair is CR LF. The library's
// state after an ASCII scalar is that scalar's class, which a reset state
// reproduces on the next call, so the state is simply reset.
bool clusterBoundary(utf8proc_int32_t previous, utf8proc_int32_t scalar, utf8proc_int32_t& state) {
  if (previous < 0 || scalar < 0) {
    state = 0;
    return true;
  }
  if (isAsciiScalar(previous) && isAsciiScalar(scalar)) {
    state = 0;
    return previous != '\r' || scalar != '\n';
  }
  return utf8proc_grapheme_break_stateful(previous, scalar, &state);
}

// Calls `visit(start)` at the start of every grapheme cluster; stops when it
// returns false.
template <typename Visit>
void forEachCluster(std::string_view text, Visit visit) {
  utf8proc_int32_t state = 0;
  utf8proc_int32_t previous = -1;
  size_t pos = 0;
  while (pos < text.size()) {
    utf8proc_int32_t scalar;
    size_t length = decode(text, pos, scalar);
    bool boundary = clusterBoundary(previous, scalar, state);
    if (boundary && !visit(pos)) return;
    previous = scalar;
    pos += length;
  }
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  return !anyScalar(text, [](utf8proc_int32_t scalar) { return scalar < 0; });
}

bool isAscii(std::string_view text) {
  // No early exit, so the compiler can read many bytes at a time.
  unsigned char all = 0;
  for (char c : text) all |= static_cast<unsigned char>(c);
  return all < 0x80;
}

size_t characterCount(std::string_view text) {
  size_t count = 0;
  forEachCluster(text, [&](size_t) {
    ++count;
    return true;
  });
  return count;
}

std::string prefixCharacters(std::string_view text, size_t limit) {
  // A cluster is at least one byte.
  if (text.size() <= limit) return std::string(text);
  size_t count = 0;
  size_t end = text.size();
  forEachCluster(text, [&](size_t start) {
    if (count == limit) {
      end = start;
      return false;
    }
    ++count;
    return true;
  });
  return std::string(text.substr(0, end));
}

bool longerThan(std::string_view text, size_t limit) {
  if (text.size() <= limit) return false;
  size_t count = 0;
  bool longer = false;
  forEachCluster(text, [&](size_t) {
    if (++count > limit) {
      longer = true;
      return false;
    }
    return true;
  });
  return longer;
}

std::string_view trimWhitespace(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    utf8proc_int32_t scalar;
    size_t length = decode(text, begin, scalar);
    if (!isWhitespace(scalar)) break;
    begin += length;
  }
  size_t end = begin;
  size_t pos = begin;
  while (pos < text.size()) {
    utf8proc_int32_t scalar;
    size_t length = decode(text, pos, scalar);
    pos += length;
    if (!isWhitespace(scalar)) end = pos;
  }
  return text.substr(begin, end - begin);
}

constexpr utf8proc_int32_t kCapitalIWithDot = 0x130;

std::string lowercase(std::string_view text) {
  if (isAscii(text)) return asciiLowercase(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    utf8proc_int32_t scalar;
    size_t length = decode(text, pos, scalar);
    if (scalar < 0) {
      out.push_back(text[pos]);
    } else if (scalar < 0x80) {
      out.push_back(scalar >= 'A' && scalar <= 'Z' ? char(scalar - 'A' + 'a') : char(scalar));
    } else if (scalar == kCapitalIWithDot) {
      // The one scalar whose full lower case differs from its simple one.
      out += "i\u0307";
    } else {
      utf8proc_uint8_t buffer[4];
      auto n = utf8proc_encode_char(utf8proc_tolower(scalar), buffer);
      out.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
    }
    pos += length;
  }
  return out;
}

std::string asciiLowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool containsControlOrFormat(std::string_view text) {
  return anyScalar(text, [](utf8proc_int32_t scalar) {
    if (scalar < 0) return false;
    // ASCII has controls but no format characters.
    if (scalar < 0x80) return scalar < 0x20 || scalar == 0x7f;
    auto category = utf8proc_category(scalar);
    return category == UTF8PROC_CATEGORY_CC || category == UTF8PROC_CATEGORY_CF;
  });
}

bool containsWhitespace(std::string_view text) { return anyScalar(text, isWhitespace); }

bool containsFormat(std::string_view text) {
  return anyScalar(text, [](utf8proc_int32_t scalar) {
    return scalar >= 0x80 && utf8proc_category(scalar) == UTF8PROC_CATEGORY_CF;
  });
}

}  // namespace zarvopr::text
