#pragma once

#include <mutex>

#include "platform/Clock.h"

namespace zarvopr::testing {

// A clock that moves only when the test says so.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(Date start = Date::fromReferenceSeconds(800000000.0)) : now_(start) {}

  Date now() const override {
    std::lock_guard guard(mutex_);
    return now_;
  }
  void advance(double seconds) {
    std::lock_guard guard(mutex_);
    now_ = now_ + seconds;
  }
  void set(Date at) {
    std::lock_guard guard(mutex_);
    now_ = at;
  }

 private:
  mutable std::mutex mutex_;
  Date now_;
};

}  // namespace zarvopr::testing
