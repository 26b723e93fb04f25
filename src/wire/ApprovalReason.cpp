#include "wire/ApprovalReason.h"

#include <utf8proc.h>

#include <cstdio>

#include "wire/Text.h"

namespace zarvopr {
namespace {

constexpr size_t kRevisionCharacters = 12;

bool isControlOrFormat(utf8proc_int32_t scalar) {
  const auto category = utf8proc_category(scalar);
  return category == UTF8PROC_CATEGORY_CC || category == UTF8PROC_CATEGORY_CF;
}

// Bidirectional overrides, zero-width and control characters could make the
// dialog show a different repository or author than the one being approved,
// so each becomes its visible code point.
std::string madeVisible(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    utf8proc_int32_t scalar;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos),
                                   static_cast<utf8proc_ssize_t>(text.size() - pos), &scalar);
    if (length <= 0) {
      out += "\uFFFD";  // keeps the dialog text valid UTF-8
      ++pos;
      continue;
    }
    if (isControlOrFormat(scalar)) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(scalar));
      out += "\u27E6U+";
      out += hex;
      out += "\u27E7";
    } else {
      out.append(text.substr(pos, static_cast<size_t>(length)));
    }
    pos += static_cast<size_t>(length);
  }
  return out;
}

}  // namespace

std::string approvalReason(const ReviewRow& row, ReviewVerdict verdict) {
  std::string reason = verdict == ReviewVerdict::requestChanges ? "Request changes" : "Approve";
  reason += ": ";
  reason += madeVisible(row.repository);
  reason += " #" + std::to_string(row.number);
  reason += " @" + madeVisible(row.author);
  reason += " (" + text::prefixCharacters(row.revision, kRevisionCharacters) + ")";
  return reason;
}

}  // namespace zarvopr
