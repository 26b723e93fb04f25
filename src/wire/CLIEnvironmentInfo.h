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

// The two paths it always carries are valid UTF-8, so it can be sent.
bool hasUtf8Paths(const CLIEnvironmentInfo& info);
// Leaves out an executable path that is not valid UTF-8.
boost::json::value toJson(const CLIEnvironmentInfo& info);

}  // namespace zarvopr
