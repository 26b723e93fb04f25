#include "cli/GitHubRateLimit.h"

#include <cmath>

#include "cli/HTTPDate.h"

namespace zarvopr {
namespace {

constexpr double kMinimumClosing = 60;
constexpr double kMaximumClosing = 3600;

std::optional<double> finiteNumber(const std::string& text) {
  auto value = parseWholeDouble(text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

Date retryAfterLimit(const std::string& retryAfter, Date now, Date candidate) {
  if (auto seconds = finiteNumber(retryAfter)) {
    return *seconds >= 0 ? later(candidate, now + *seconds) : candidate;
  }
  if (auto date = parseHTTPDate(retryAfter)) return later(candidate, *date);
  return candidate;
}

}  // namespace

void GitHubRateLimit::record(int status, const std::optional<std::string>& retryAfter,
                             const std::optional<std::string>& remaining,
                             const std::optional<std::string>& reset, Date now) {
  bool exhausted = remaining && *remaining == "0";
  if (status != 429 && !retryAfter && !exhausted) return;
  Date candidate = now + kMinimumClosing;
  if (retryAfter) candidate = retryAfterLimit(*retryAfter, now, candidate);
  if (exhausted && reset) {
    if (auto seconds = finiteNumber(*reset)) {
      candidate = later(candidate, Date::fromUnixSeconds(*seconds));
    }
  }
  candidate = earlier(candidate, now + kMaximumClosing);
  notBefore = later(notBefore, candidate);
}

}  // namespace zarvopr
