#pragma once

#include <optional>
#include <string>
#include <vector>

#include "wire/CLIEnvironmentInfo.h"

namespace boost::json {
class value;
}

namespace zarvopr {

inline constexpr std::string_view kBackend = "gh-cli-v6";

struct GitHubAccountChoices {
  std::string backend{kBackend};
  std::vector<std::string> logins;
  std::optional<std::string> active;

  bool operator==(const GitHubAccountChoices&) const = default;
};

struct ConnectionSummary {
  std::string backend{kBackend};
  std::string account;
  std::optional<std::string> accountID;
  std::vector<std::string> repositories;
  std::optional<std::string> cliPath;
  std::optional<CLIEnvironmentInfo> cliEnvironment;

  bool operator==(const ConnectionSummary&) const = default;
};

struct UncertainApprovalResolution {
  std::string backend{kBackend};
  bool approved = false;

  bool operator==(const UncertainApprovalResolution&) const = default;
};

boost::json::value toJson(const GitHubAccountChoices& choices);
boost::json::value toJson(const ConnectionSummary& summary);
boost::json::value toJson(const UncertainApprovalResolution& resolution);

}  // namespace zarvopr
