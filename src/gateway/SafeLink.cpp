#include "gateway/SafeLink.h"

#include <array>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <cstddef>
#include <cstdint>

#include "wire/Text.h"

namespace zarvopr {
namespace {

constexpr size_t kMaxBytes = 2048;
constexpr std::array<std::string_view, 6> kLocalSuffixes = {".localhost", ".local", ".internal",
                                                            ".lan",       ".home",  ".onion"};

bool hasForbiddenCharacter(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f || c == '\\') return true;
  }
  // Non-ASCII white space never parses as a URL; format characters are
  // checked explicitly because they are invisible in the client.
  return text::containsControlOrFormat(text);
}

// The parser wraps ports modulo 65536, so the digits are read here.
bool portAllowed(const boost::urls::url_view& url) {
  if (!url.has_port()) return true;
  auto digits = url.port();
  if (digits.empty()) return true;
  size_t start = digits.find_first_not_of('0');
  return start != std::string_view::npos && digits.substr(start) == "443";
}

bool hostAllowed(std::string_view host) {
  if (host.find('.') == std::string_view::npos || host.back() == '.') return false;
  bool letter = false;
  for (char c : host) {
    if (c >= 'a' && c <= 'z') {
      letter = true;
    } else if (!(c >= '0' && c <= '9') && c != '.' && c != '-') {
      return false;
    }
  }
  if (!letter) return false;
  for (auto suffix : kLocalSuffixes) {
    if (host.ends_with(suffix)) return false;
  }
  return true;
}

constexpr bool isHostByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-';
}

constexpr uint8_t kHostByte = 1;
// A URL's pchar without percent-encoding, plus "/" and "?".
constexpr uint8_t kPathByte = 2;

constexpr auto kByteClasses = [] {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    if (isHostByte(static_cast<char>(c))) table[c] = kHostByte | kPathByte;
  }
  for (unsigned char c : std::string_view("_~!$&'()*+,;=:@/?")) table[c] |= kPathByte;
  return table;
}();

bool is(char c, uint8_t byteClass) {
  return (kByteClasses[static_cast<unsigned char>(c)] & byteClass) != 0;
}

// "https://" + name + path, query and fragment made only of bytes that need
// no decoding: the parser would take these apart exactly so. Anything else
// (ports, user info, percent signs, non-ASCII…) is left to the parser.
std::optional<std::string_view> plainHost(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  if (!text.starts_with(kScheme)) return std::nullopt;
  size_t end = kScheme.size();
  while (end < text.size() && is(text[end], kHostByte)) ++end;
  // The parser reads a leading dotted number as an address even when a
  // name goes on ("1.2.3.4a"), so such hosts are left to it.
  if (end == kScheme.size() || (text[kScheme.size()] >= '0' && text[kScheme.size()] <= '9')) {
    return std::nullopt;
  }
  if (end < text.size() && text[end] != '/' && text[end] != '?' && text[end] != '#') {
    return std::nullopt;
  }
  // "?" may recur in a query and a fragment; "#" only opens the fragment.
  bool fragment = false;
  for (size_t pos = end; pos < text.size(); ++pos) {
    char c = text[pos];
    if (c == '#' && !fragment) {
      fragment = true;
    } else if (!is(c, kPathByte)) {
      return std::nullopt;
    }
  }
  return text.substr(kScheme.size(), end - kScheme.size());
}

}  // namespace

std::optional<SafeLink> safeLink(std::string_view text) {
  if (text.size() > kMaxBytes) return std::nullopt;
  if (auto host = plainHost(text)) {
    std::string lower = text::asciiLowercase(*host);
    if (!hostAllowed(lower)) return std::nullopt;
    return SafeLink{std::string(text), std::move(lower)};
  }
  return safeLinkThroughParser(text);
}

std::optional<SafeLink> safeLinkThroughParser(std::string_view text) {
  if (text.size() > kMaxBytes || hasForbiddenCharacter(text)) return std::nullopt;
  // Only "https://…" can pass; checking it first also keeps the parser away
  // from the scheme-only forms it mishandles.
  if (!text.starts_with("https://")) return std::nullopt;
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  const auto& url = *parsed;
  if (url.scheme() != "https" || !url.has_authority() || url.has_userinfo()) return std::nullopt;
  // The parser accepts "https://host:port/" as a path; a real authority is
  // followed by nothing or by "/".
  auto path = url.encoded_path();
  if (!path.empty() && path.front() != '/') return std::nullopt;
  if (!portAllowed(url)) return std::nullopt;
  if (url.host_type() != boost::urls::host_type::name) return std::nullopt;
  std::string host = text::asciiLowercase(url.encoded_host());
  if (host.empty() || !hostAllowed(host)) return std::nullopt;
  return SafeLink{std::string(url.buffer()), std::move(host)};
}

}  // namespace zarvopr
