#pragma once

#include <signal.h>
#include <sys/types.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "cli/CLIRequestFailure.h"
#include "harness/TempDirectory.h"
#include "wire/Failure.h"

namespace zarvopr::testing {

// What an operation ended with, as one comparable text: "ok", the bare issue,
// "issue/notDispatched" or "issue/unknown" for a CLIRequestFailure,
// "cancelled", or "other: …".
inline std::string outcomeOf(const std::function<void()>& operation) {
  try {
    operation();
    return "ok";
  } catch (const CLIRequestFailure& failure) {
    return std::string(wireName(failure.issue())) +
           (failure.delivery() == CLIRequestFailure::Delivery::notDispatched ? "/notDispatched"
                                                                             : "/unknown");
  } catch (const BrokerFailure& failure) {
    return std::string(wireName(failure.issue()));
  } catch (const Cancelled&) {
    return "cancelled";
  } catch (const std::exception& other) {
    return std::string("other: ") + other.what();
  }
}

// A listing text of tests/cli/fixtures, as gh printed it for github.com.
inline std::string listingFixture(const std::string& name) {
  return TempDirectory::read(std::string(ZARVOPR_SOURCE_DIR) + "/tests/cli/fixtures/" + name);
}

// True once `pid` no longer names a process (it exited and was reaped).
inline bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// True once `pid` has exited (reaped or not) within a few seconds; an orphan
// is reaped by whoever adopts it, which may take its time.
inline bool processEnds(pid_t pid) {
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The state follows the command name, which is in parentheses.
    auto state = line.find(") ");
    if (state != std::string::npos && line.size() > state + 2 && line[state + 2] == 'Z') {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

inline pid_t pidFrom(const std::string& pidFile) {
  return static_cast<pid_t>(std::stol(TempDirectory::read(pidFile)));
}

// Runs `task` with a cancellation signal that is emitted (terminal) once
// `ready()` holds, checked every few milliseconds; rethrows the task's error.
template <typename T>
T runCancelledWhen(boost::asio::io_context& io, boost::asio::awaitable<T> task,
                   std::function<bool()> ready) {
  namespace asio = boost::asio;
  asio::cancellation_signal signal;
  std::exception_ptr error;
  std::optional<T> value;
  bool done = false;
  asio::co_spawn(io, std::move(task),
                 asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr e, T v) {
                   error = e;
                   if (!e) value = std::move(v);
                   done = true;
                 }));
  asio::steady_timer poll(io);
  std::function<void()> check = [&] {
    if (done) return;
    if (ready()) return signal.emit(asio::cancellation_type::terminal);
    poll.expires_after(std::chrono::milliseconds(5));
    poll.async_wait([&](boost::system::error_code) { check(); });
  };
  check();
  io.restart();
  while (!done && io.run_one() > 0) {
  }
  poll.cancel();
  io.restart();
  io.poll();
  if (error) std::rethrow_exception(error);
  return std::move(*value);
}

}  // namespace zarvopr::testing
