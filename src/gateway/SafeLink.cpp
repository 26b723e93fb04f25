#include "gateway/SafeLink.h"

#include <algorithm>
#include <array>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <cstddef>
#include <cstdint>

#include "wire/Text.h"

namespace zarvopr {
namespace {

constexpr size_t kMaxBytes = 2048;
constexpr std::string_view kScheme = "https://";
constexpr std::array<std::string_view, 6> kLocalSuffixes = {".localhost", ".local", ".internal",
                                                            ".lan",       ".home",  ".onion"};

bool hasForbiddenCharacter(std::string_view text) {
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f || c == '\\') return true;
  }
  // Non-ASCII path characters are encoded and then accepted by the parser,
  // so Unicode white space and invisible format characters are refused here.
  return !text::isAscii(text) && (!text::isValidUtf8(text) || text::containsWhitespace(text) ||
                                  text::containsControlOrFormat(text));
}

// The parser wraps ports modulo 65536, so the digits are read here.
bool portAllowed(const boost::urls::url_view& url) {
  if (!url.has_port()) return true;
  auto digits = url.port();
  if (digits.empty()) return true;
  size_t start = digits.find_first_not_of('0');
  return start != std::string_view::npos && digits.substr(start) == "443";
}

bool isDigits(std::string_view text, bool hex) {
  return std::all_of(text.begin(), text.end(), [hex](char c) {
    return (c >= '0' && c <= '9') || (hex && c >= 'a' && c <= 'f');
  });
}

// A browser reads a host whose last label is a number (decimal, octal with a
// leading 0, or hexadecimal after "0x", even an empty one) as an IPv4 address.
bool endsInNumber(std::string_view host) {
  auto last = host.substr(host.rfind('.') + 1);
  if (!last.empty() && isDigits(last, false)) return true;
  return last.starts_with("0x") && isDigits(last.substr(2), true);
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
  if (!letter || endsInNumber(host)) return false;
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
  if (!text.starts_with(kScheme)) return std::nullopt;
  size_t end = kScheme.size();
  while (end < text.size() && is(text[end], kHostByte)) ++end;
  // The parser reads a leading dotted number as an address even when a
  // name goes on ("1.2.3.4a"); such hosts take the way that reads them again.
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

// Non-ASCII characters after the authority, percent-encoded as a browser
// sends them; the host is left as it is, for the parser to refuse.
std::string withEncodedTail(std::string_view text) {
  size_t tail = text.find_first_of("/?#", kScheme.size());
  if (tail == std::string_view::npos || text::isAscii(text.substr(tail))) return std::string(text);
  constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string encoded(text.substr(0, tail));
  for (unsigned char c : text.substr(tail)) {
    if (c < 0x80) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += kHex[c >> 4];
      encoded += kHex[c & 0xf];
    }
  }
  return encoded;
}

// The lower-cased host of an https URL without credentials, with a port of
// 443 or none and a real path, or nothing.
std::optional<std::string> checkedHost(const std::string& text, bool reread) {
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return std::nullopt;
  const auto& url = *parsed;
  if (url.scheme() != "https" || !url.has_authority() || url.has_userinfo()) return std::nullopt;
  // The parser accepts "https://host:port/" as a path; a real authority is
  // followed by nothing or by "/".
  auto path = url.encoded_path();
  if (!path.empty() && path.front() != '/') {
    // It also ends a host at a leading dotted number ("1.2.3.4.example.com"
    // gives 1.2.3.4 and the path ".example.com"); behind a letter the whole
    // name is read as one, and judged as one.
    if (reread || url.host_type() != boost::urls::host_type::ipv4) return std::nullopt;
    auto host = checkedHost("https://x" + text.substr(kScheme.size()), true);
    if (host) host->erase(0, 1);
    return host;
  }
  if (!portAllowed(url) || url.host_type() != boost::urls::host_type::name) return std::nullopt;
  std::string host = text::asciiLowercase(url.encoded_host());
  if (host.empty()) return std::nullopt;
  return host;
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
  if (!text.starts_with(kScheme)) return std::nullopt;
  std::string encoded = withEncodedTail(text);
  if (encoded.size() > kMaxBytes) return std::nullopt;
  auto host = checkedHost(encoded, false);
  if (!host || !hostAllowed(*host)) return std::nullopt;
  return SafeLink{std::move(encoded), std::move(*host)};
}

}  // namespace zarvopr
