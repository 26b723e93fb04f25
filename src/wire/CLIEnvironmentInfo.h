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
  // The GitHub host the service works with.
  std::optional<std::string> githubHost{};
  // The release gh says it is, once the service has asked it.
  std::optional<std::string> version{};
  // Set when that release is older than the oldest that works, or gh did
  // not say which it is.
  std::optional<std::string> oldestWorkingVersion{};

  bool operator==(const CLIEnvironmentInfo&) const = default;
};

// The two paths it always carries are valid UTF-8, so it can be sent.
bool hasUtf8Paths(const CLIEnvironmentInfo& info);
// Leaves out an executable path that is not valid UTF-8.
boost::json::value toJson(const CLIEnvironmentInfo& info);

}  // namespace zarvopr
