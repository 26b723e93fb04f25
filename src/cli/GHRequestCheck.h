#pragma once

#include <string_view>

#include "cli/GitHubHost.h"
#include "cli/GitHubWire.h"

namespace zarvopr {

// Decides, before anything runs, whether a request may go out: the route's
// characters and URL form, the permitted route and method table, body
// presence, the declared effect, and that a GraphQL document only reads.
struct GHRequestCheck {
  static constexpr std::size_t kGraphQLBodyLimit = 65536;

  static bool isPermitted(const CLIAPIRequest& request, const GitHubHost& host);
  // The route's path, without its query.
  static std::string_view pathOf(std::string_view route);
  static bool isReadOnlyGraphQL(std::string_view body);
};

}  // namespace zarvopr
