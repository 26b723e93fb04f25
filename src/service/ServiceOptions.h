#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zarvopr {

// zarvopr-broker [--info FILE] [--github-host HOST]
struct ServiceOptions {
  std::filesystem::path info;
  std::string githubHost = "github.com";

  // Throws std::invalid_argument with a one-line reason.
  static ServiceOptions parse(const std::vector<std::string>& arguments,
                              std::filesystem::path defaultInfo);
};

}  // namespace zarvopr
