#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <stdexcept>
#include <utility>

namespace zarvopr::testing {

// Runs one coroutine to its end on `io` (which must not be running elsewhere)
// and returns its value or rethrows its exception.
template <typename T>
T runAwaitable(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.restart();
  while (future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (io.run_one() == 0) throw std::runtime_error("io_context ran out of work");
  }
  return future.get();
}

}  // namespace zarvopr::testing
