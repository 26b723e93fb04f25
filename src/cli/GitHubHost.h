#pragma once

#include <string>

namespace zarvopr {

// The GitHub host every gh command names (a service setting, "github.com" by
// default; GitHub Enterprise hosts work too).
struct GitHubHost {
  std::string name = "github.com";

  // Origin used only to check that a route forms a valid URL.
  std::string apiOrigin() const;
  // gh reads the token of a host other than github.com and github.localhost
  // from GH_ENTERPRISE_TOKEN instead of GH_TOKEN.
  std::string tokenVariable() const;
};

}  // namespace zarvopr
