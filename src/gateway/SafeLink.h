#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarvopr {

// A link from GitHub that may be shown to the client: https, at most 2048
// bytes, no credentials, port 443 or none, a dotted host name that is not
// local. Never fails; anything else is no link.
struct SafeLink {
  std::string url;   // the absolute text, non-ASCII after the host percent-encoded
  std::string host;  // lower case
};

std::optional<SafeLink> safeLink(std::string_view text);
// The same answer from the full URL parser alone; safeLink reads the common
// plain links without it.
std::optional<SafeLink> safeLinkThroughParser(std::string_view text);

}  // namespace zarvopr
