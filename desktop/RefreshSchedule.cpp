#include "RefreshSchedule.h"

#include <algorithm>

namespace zarvopr::desktop {

void RefreshSchedule::loadSent(TimePoint now) {
  spacedUntil_ = std::max(spacedUntil_, now + kSpacing);
  lastLoad_ = now;
  loaded_ = true;
}

void RefreshSchedule::tooSoon(TimePoint now) {
  spacedUntil_ = std::max(spacedUntil_, now + kSpacing);
}

void RefreshSchedule::throttled(TimePoint until) {
  throttledUntil_ = std::max(throttledUntil_, until);
}

void RefreshSchedule::spacingLifted() { spacedUntil_ = {}; }

RefreshSchedule::Next RefreshSchedule::next(TimePoint now) const {
  if (throttledUntil_ > now && throttledUntil_ >= spacedUntil_) {
    return {Hold::throttle, throttledUntil_};
  }
  if (spacedUntil_ > now) return {Hold::spacing, spacedUntil_};
  return {Hold::none, now};
}

RefreshSchedule::TimePoint RefreshSchedule::automaticDue(TimePoint now) const {
  TimePoint due = loaded_ ? lastLoad_ + kInterval : now;
  return std::max(due, next(now).at);
}

}  // namespace zarvopr::desktop
