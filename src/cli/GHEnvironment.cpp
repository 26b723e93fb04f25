#include "cli/GHEnvironment.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>

extern char** environ;

namespace zarvopr {
namespace {

// The session bus and runtime folder let gh reach the user's keyring (the
// Secret Service), where it keeps tokens since its 2023 releases.
constexpr std::array<std::string_view, 12> kPassedThrough = {"HTTPS_PROXY",
                                                             "HTTP_PROXY",
                                                             "ALL_PROXY",
                                                             "NO_PROXY",
                                                             "https_proxy",
                                                             "http_proxy",
                                                             "all_proxy",
                                                             "no_proxy",
                                                             "SSL_CERT_FILE",
                                                             "SSL_CERT_DIR",
                                                             "DBUS_SESSION_BUS_ADDRESS",
                                                             "XDG_RUNTIME_DIR"};

constexpr std::array<std::pair<std::string_view, std::string_view>, 10> kFixed = {{
    {"PATH", GHEnvironment::kChildPath},
    {"LANG", "en_US.UTF-8"},
    {"TERM", "dumb"},
    {"GH_PROMPT_DISABLED", "1"},
    {"GH_NO_UPDATE_NOTIFIER", "1"},
    {"GH_NO_EXTENSION_UPDATE_NOTIFIER", "1"},
    {"GH_TELEMETRY", "false"},
    {"DO_NOT_TRACK", "1"},
    {"GH_PAGER", "/bin/cat"},
    {"NO_COLOR", "1"},
}};

std::optional<std::string> absoluteValue(const GHEnvironment::Map& map, const std::string& name) {
  auto found = map.find(name);
  if (found == map.end() || !found->second.starts_with('/')) return std::nullopt;
  return found->second;
}

bool isExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

GHEnvironment::Map GHEnvironment::prepare(const Map& inherited, const std::string& home) {
  Map result;
  for (auto name : kPassedThrough) {
    auto found = inherited.find(std::string(name));
    if (found != inherited.end()) result.insert(*found);
  }
  result["HOME"] = home;
  auto configDir = absoluteValue(inherited, "GH_CONFIG_DIR");
  auto xdgConfig = absoluteValue(inherited, "XDG_CONFIG_HOME");
  if (configDir) {
    result["GH_CONFIG_DIR"] = *configDir;
  } else if (xdgConfig) {
    result["GH_CONFIG_DIR"] = *xdgConfig + "/gh";
  } else {
    result["GH_CONFIG_DIR"] = home + "/.config/gh";
  }
  if (xdgConfig) result["XDG_CONFIG_HOME"] = *xdgConfig;
  for (const auto& [name, value] : kFixed) result[std::string(name)] = std::string(value);
  return result;
}

GHEnvironment::Map GHEnvironment::ofThisProcess() {
  Map result;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    auto equals = text.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    // The first definition of a name is the one getenv() reports.
    result.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
  }
  return result;
}

std::vector<std::string> GHEnvironment::entries(const Map& environment) {
  std::vector<std::string> result;
  result.reserve(environment.size());
  for (const auto& [name, value] : environment) result.push_back(name + "=" + value);
  return result;
}

const std::vector<std::string>& GHEnvironment::fixedCandidates() {
  static const std::vector<std::string> candidates = {"/opt/homebrew/bin/gh", "/usr/local/bin/gh",
                                                      "/opt/local/bin/gh"};
  return candidates;
}

std::optional<std::string> GHEnvironment::findExecutable(std::string_view searchPath,
                                                         const std::vector<std::string>& fixed) {
  std::vector<std::string> candidates = fixed;
  size_t start = 0;
  while (start <= searchPath.size()) {
    size_t end = searchPath.find(':', start);
    if (end == std::string_view::npos) end = searchPath.size();
    auto piece = searchPath.substr(start, end - start);
    if (piece.starts_with('/')) candidates.push_back(std::string(piece) + "/gh");
    start = end + 1;
  }
  for (const auto& candidate : candidates) {
    if (isExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

}  // namespace zarvopr
