#include "cli/GHCapabilityCache.h"

#include <sys/stat.h>

namespace zarvopr {

std::optional<GHCapabilityCache::Stamp> GHCapabilityCache::stampOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return Stamp{static_cast<long long>(info.st_mtim.tv_sec), info.st_mtim.tv_nsec};
}

std::optional<GHCapabilities> GHCapabilityCache::find(const std::string& path,
                                                      const Stamp& stamp) const {
  std::lock_guard guard(mutex_);
  auto found = learned_.find(path);
  if (found == learned_.end() || found->second.first != stamp) return std::nullopt;
  return found->second.second;
}

void GHCapabilityCache::store(const std::string& path, const Stamp& stamp,
                              GHCapabilities capabilities) {
  std::lock_guard guard(mutex_);
  learned_.insert_or_assign(path, std::make_pair(stamp, std::move(capabilities)));
}

}  // namespace zarvopr
