#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "cli/GHCapabilities.h"

namespace zarvopr {

// What has been learned about each executable path, for as long as the file
// keeps its modification time. One entry a path. Safe for concurrent use.
class GHCapabilityCache {
 public:
  // The file's modification time (seconds, nanoseconds), following links;
  // nothing when it cannot be read.
  using Stamp = std::pair<long long, long>;
  static std::optional<Stamp> stampOf(const std::string& path);

  std::optional<GHCapabilities> find(const std::string& path, const Stamp& stamp) const;
  void store(const std::string& path, const Stamp& stamp, GHCapabilities capabilities);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<Stamp, GHCapabilities>> learned_;
};

}  // namespace zarvopr
