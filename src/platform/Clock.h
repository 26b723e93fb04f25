#pragma once

#include <memory>

#include "wire/Date.h"

namespace zarvopr {

// Wall-clock time seam: the session and the gateway ask it for "now", so tests
// can move time instead of sleeping.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual Date now() const = 0;
};

class SystemClock final : public Clock {
 public:
  Date now() const override;
  static std::shared_ptr<const Clock> shared();
};

}  // namespace zarvopr
