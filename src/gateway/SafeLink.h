#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zarvopr {

// A link from GitHub that may be shown to the client: https, at most 2048
// bytes, no credentials, port 443 or none, a dotted host name that is not
// local. Never fails; anything else is no link.
struct SafeLink {
  std::string url;   // the absolute text
  std::string host;  // lower case
};

std::optional<SafeLink> safeLink(std::string_view text);

}  // namespace zarvopr
