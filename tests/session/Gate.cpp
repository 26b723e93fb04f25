#include "Gate.h"

#include <algorithm>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "wire/Failure.h"

namespace zarvopr::testing {
namespace asio = boost::asio;

std::shared_ptr<Gate::Waiter> Gate::enter(std::function<void(std::exception_ptr)> complete) {
  auto waiter = std::make_shared<Waiter>();
  waiter->complete = std::move(complete);
  std::lock_guard guard(mutex_);
  ++held_;
  waiters_.push_back(waiter);
  return waiter;
}

void Gate::cancel(const std::shared_ptr<Waiter>& waiter) {
  {
    std::lock_guard guard(mutex_);
    if (waiter->done) return;
    waiter->done = true;
    std::erase(waiters_, waiter);
  }
  waiter->complete(std::make_exception_ptr(Cancelled()));
}

void Gate::release() {
  std::vector<std::shared_ptr<Waiter>> waiters;
  {
    std::lock_guard guard(mutex_);
    released_ = true;
    for (auto& waiter : waiters_) waiter->done = true;
    waiters.swap(waiters_);
  }
  for (auto& waiter : waiters) waiter->complete(nullptr);
}

size_t Gate::waiting() const {
  std::lock_guard guard(mutex_);
  return waiters_.size();
}

size_t Gate::held() const {
  std::lock_guard guard(mutex_);
  return held_;
}

asio::awaitable<void> Gate::wait() {
  {
    std::lock_guard guard(mutex_);
    if (released_) co_return;
  }
  auto initiate = [this](auto handler) {
    using Handler = decltype(handler);
    auto shared = std::make_shared<Handler>(std::move(handler));
    auto executor = asio::get_associated_executor(*shared);
    auto waiter = enter([shared, executor](std::exception_ptr error) {
      // Resume on the waiter's own executor, never inside release().
      asio::post(executor, [shared, error] {
        asio::get_associated_cancellation_slot(*shared).clear();
        std::move (*shared)(error);
      });
    });
    auto slot = asio::get_associated_cancellation_slot(*shared);
    if (slot.is_connected()) {
      slot.assign([this, weak = std::weak_ptr<Waiter>(waiter)](asio::cancellation_type) {
        if (auto waiter = weak.lock()) cancel(waiter);
      });
    }
  };
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
      std::move(initiate), asio::use_awaitable);
}

}  // namespace zarvopr::testing
