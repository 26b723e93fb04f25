#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarvopr {

// The environment every gh child receives, built from scratch: only the proxy
// and certificate variables and the way to the user's keyring pass through,
// so inherited settings such as GH_TOKEN, PATH, GH_FORCE_TTY or
// CLICOLOR_FORCE never change what gh does.
struct GHEnvironment {
  using Map = std::map<std::string, std::string>;

  static constexpr std::string_view kChildPath =
      "/opt/homebrew/bin:/usr/local/bin:/opt/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";

  // `inherited` is the service's environment; `home` the real home directory.
  static Map prepare(const Map& inherited, const std::string& home);

  // The inherited environment of this process.
  static Map ofThisProcess();

  // "NAME=value" entries in name order, as a child receives them.
  static std::vector<std::string> entries(const Map& environment);

  static const std::vector<std::string>& fixedCandidates();

  // The first candidate that is an executable regular file: the fixed ones,
  // then each absolute piece of `searchPath` followed by "/gh".
  static std::optional<std::string> findExecutable(
      std::string_view searchPath, const std::vector<std::string>& fixed = fixedCandidates());
};

}  // namespace zarvopr
