// Runs PolkitApprovalAuthorization against whatever polkit the system bus
// offers, for a subject process named by pid, and prints one line per check:
// "confirmed" or the broker issue it failed with.
//
// zarvopr-polkit-check --action ID --pid PID [--times N] [--no-reason]
//                      [--cancel-when PATH]
//
// The reason is offered as the dialog's message, as the broker offers it;
// --no-reason leaves it out.
//
// --cancel-when cancels the check's task once PATH exists, the way the
// endpoint cancels a call whose client went away.

#include <sys/stat.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <charconv>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "authorization/PolkitApprovalAuthorization.h"
#include "platform/Cancellation.h"
#include "service/ProcessStartTime.h"
#include "wire/Failure.h"

namespace {

namespace asio = boost::asio;
using namespace zarvopr;

struct Arguments {
  std::string actionID;
  pid_t pid = 0;
  int times = 1;
  bool reasonAsMessage = true;
  std::optional<std::filesystem::path> cancelWhen;
};

template <typename Number>
std::optional<Number> number(std::string_view text) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value <= 0) return std::nullopt;
  return value;
}

std::optional<Arguments> parse(int argc, char** argv) {
  Arguments out;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--no-reason") {
      out.reasonAsMessage = false;
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    const std::string_view value = argv[++i];
    if (flag == "--action") {
      out.actionID = value;
    } else if (flag == "--pid") {
      auto pid = number<pid_t>(value);
      if (!pid) return std::nullopt;
      out.pid = *pid;
    } else if (flag == "--times") {
      auto times = number<int>(value);
      if (!times) return std::nullopt;
      out.times = *times;
    } else if (flag == "--cancel-when") {
      out.cancelWhen = std::filesystem::path(value);
    } else {
      return std::nullopt;
    }
  }
  if (out.actionID.empty() || out.pid == 0) return std::nullopt;
  return out;
}

// The subject as the broker builds it from a client's bus credentials.
std::optional<PeerProcess> subject(pid_t pid) {
  struct stat info;
  const std::string proc = "/proc/" + std::to_string(pid);
  if (stat(proc.c_str(), &info) != 0) return std::nullopt;
  auto startTime = processStartTime(pid);
  if (!startTime) return std::nullopt;
  return PeerProcess{pid, *startTime, info.st_uid};
}

ReviewRow sampleRow() {
  ReviewRow row;
  row.repository = "octo-org/api";
  row.number = 42;
  row.author = "octocat";
  row.revision = "0123456789abcdef0123456789abcdef01234567";
  return row;
}

asio::awaitable<void> check(const PolkitApprovalAuthorization& authorization,
                            const PeerProcess& client, std::string& outcome) {
  co_await beginTask();
  const ReviewRow row = sampleRow();
  try {
    co_await authorization.authorize(row, ReviewVerdict::approve, client);
    outcome = "confirmed";
  } catch (const BrokerFailure& failure) {
    outcome = std::string(wireName(failure.issue()));
  }
}

asio::awaitable<void> cancelOnceExists(std::filesystem::path path,
                                       asio::cancellation_signal& signal, const bool& done) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  while (!done && !std::filesystem::exists(path)) {
    timer.expires_after(std::chrono::milliseconds(10));
    co_await timer.async_wait(asio::use_awaitable);
  }
  if (!done) signal.emit(asio::cancellation_type::terminal);
}

// One task per check, each with its own cancellation signal, as the endpoint runs calls.
std::string runOnce(asio::io_context& io, const PolkitApprovalAuthorization& authorization,
                    const PeerProcess& client, const Arguments& arguments) {
  asio::cancellation_signal signal;
  std::string outcome = "unfinished";
  bool done = false;
  asio::co_spawn(io, check(authorization, client, outcome),
                 asio::bind_cancellation_slot(signal.slot(), [&](std::exception_ptr error) {
                   done = true;
                   if (error) outcome = "unexpectedError";
                 }));
  if (arguments.cancelWhen) {
    asio::co_spawn(io, cancelOnceExists(*arguments.cancelWhen, signal, done), asio::detached);
  }
  io.restart();
  io.run();
  return outcome;
}

}  // namespace

int main(int argc, char** argv) {
  const auto arguments = parse(argc, argv);
  if (!arguments) {
    std::cerr << "usage: zarvopr-polkit-check --action ID --pid PID [--times N]"
                 " [--no-reason] [--cancel-when PATH]\n";
    return 2;
  }
  const auto client = subject(arguments->pid);
  if (!client) {
    std::cerr << "zarvopr-polkit-check: no process " << arguments->pid << "\n";
    return 2;
  }
  PolkitApprovalAuthorization::Options options;
  options.actionID = arguments->actionID;
  options.reasonAsMessage = arguments->reasonAsMessage;
  const PolkitApprovalAuthorization authorization(options);
  asio::io_context io;
  for (int i = 0; i < arguments->times; ++i) {
    std::cout << runOnce(io, authorization, *client, *arguments) << std::endl;
  }
  return 0;
}
