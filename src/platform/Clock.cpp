#include "platform/Clock.h"

#include <chrono>

namespace zarvopr {

Date SystemClock::now() const {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return Date::fromUnixSeconds(std::chrono::duration<double>(since).count());
}

std::shared_ptr<const Clock> SystemClock::shared() {
  static const auto clock = std::make_shared<SystemClock>();
  return clock;
}

}  // namespace zarvopr
