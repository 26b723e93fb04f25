#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <type_traits>
#include <utility>

namespace zarvopr {

// Runs `body(std::stop_token)` on `pool` and resumes the caller on its own
// executor with the result or the exception. A cancellation of the caller
// requests a stop on the token; the body decides when to look at it, and the
// caller resumes only once the body has returned.
template <typename Body>
auto runBlocking(boost::asio::any_io_executor pool, Body body)
    -> boost::asio::awaitable<std::invoke_result_t<Body&, std::stop_token>> {
  namespace asio = boost::asio;
  using Result = std::invoke_result_t<Body&, std::stop_token>;
  using Stored = std::conditional_t<std::is_void_v<Result>, bool, Result>;
  auto initiate = [pool, body = std::move(body)](auto handler) mutable {
    auto stop = std::make_shared<std::stop_source>();
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.assign([stop](asio::cancellation_type) { stop->request_stop(); });
    }
    auto work = asio::make_work_guard(asio::get_associated_executor(handler));
    asio::post(pool, [handler = std::move(handler), work = std::move(work), body = std::move(body),
                      stop]() mutable {
      std::exception_ptr error;
      std::optional<Stored> value;
      try {
        if constexpr (std::is_void_v<Result>) {
          body(stop->get_token());
          value.emplace(true);
        } else {
          value.emplace(body(stop->get_token()));
        }
      } catch (...) {
        error = std::current_exception();
      }
      auto executor = work.get_executor();
      // The exception moves with the completion: a copy left here would be
      // released on this thread while the caller may still be reading it.
      asio::dispatch(executor, [handler = std::move(handler), error = std::move(error),
                                value = std::move(value)]() mutable {
        asio::get_associated_cancellation_slot(handler).clear();
        std::move(handler)(std::move(error), std::move(value));
      });
    });
  };
  auto value = co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                             void(std::exception_ptr, std::optional<Stored>)>(
      std::move(initiate), asio::use_awaitable);
  if constexpr (!std::is_void_v<Result>) co_return std::move(*value);
}

}  // namespace zarvopr
