#pragma once

#include <optional>
#include <string>

namespace boost::json {
class value;
}

namespace zarvopr {

// The gh executable and configuration the service found.
struct CLIEnvironmentInfo {
  std::optional<std::string> executablePath;
  std::string homeDirectory;
  std::string configDirectory;
  bool configurationPresent = false;

  bool operator==(const CLIEnvironmentInfo&) const = default;
};

boost::json::value toJson(const CLIEnvironmentInfo& info);

}  // namespace zarvopr
