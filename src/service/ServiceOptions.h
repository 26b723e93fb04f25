#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarvopr {

// zarvopr-broker [--info FILE] [--github-host HOST]
//
// Without --github-host the host comes from ZARVOPR_GITHUB_HOST, so that an
// installed broker (started by the bus or a systemd user unit) can be pointed
// at an Enterprise host without editing installed files. Host names are
// compared by gh in lower case and are kept that way.
struct ServiceOptions {
  static constexpr std::string_view kHostVariable = "ZARVOPR_GITHUB_HOST";

  std::filesystem::path info;
  std::string githubHost = "github.com";

  // Throws std::invalid_argument with a one-line reason.
  static ServiceOptions parse(const std::vector<std::string>& arguments,
                              std::filesystem::path defaultInfo,
                              std::optional<std::string> hostFromEnvironment = std::nullopt);
};

}  // namespace zarvopr
