#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "wire/Date.h"

namespace zarvopr {

// The rate-limit gate: no request may start before notBefore.
struct GitHubRateLimit {
  Date notBefore = Date::distantPast();

  bool isOpen(Date at) const { return !(at < notBefore); }
  // Moves notBefore later (60 s floor, 3600 s cap from `now`) or leaves it.
  void record(int status, const std::optional<std::string>& retryAfter,
              const std::optional<std::string>& remaining, const std::optional<std::string>& reset,
              Date now);
};

// One per service, shared by every wire so one gate governs all accounts.
struct Budget {
  std::mutex lock;
  GitHubRateLimit value;  // guarded by lock

  Date notBefore() {
    std::lock_guard guard(lock);
    return value.notBefore;
  }
};

}  // namespace zarvopr
