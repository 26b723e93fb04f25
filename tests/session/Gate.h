#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace zarvopr::testing {

// A door that test code opens: wait() suspends the calling task until
// release() (or passes at once after it). A cancelled waiter ends with
// Cancelled instead, so code under test sees what a stopped child or a
// dismissed prompt looks like. Safe for use from several threads.
class Gate {
 public:
  boost::asio::awaitable<void> wait();
  void release();
  size_t waiting() const;  // tasks held right now
  size_t held() const;     // tasks held so far

 private:
  struct Waiter {
    std::function<void(std::exception_ptr)> complete;
    bool done = false;
  };
  std::shared_ptr<Waiter> enter(std::function<void(std::exception_ptr)> complete);
  void cancel(const std::shared_ptr<Waiter>& waiter);

  mutable std::mutex mutex_;
  bool released_ = false;
  size_t held_ = 0;
  std::vector<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace zarvopr::testing
