#pragma once

namespace zarvopr {

// Holds one of the session's busy flags for a scope: set on entry, cleared on
// every way out, so a failing step can never leave the session busy for good.
class FlagGuard {
 public:
  explicit FlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
  ~FlagGuard() { flag_ = false; }
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;

 private:
  bool& flag_;
};

}  // namespace zarvopr
