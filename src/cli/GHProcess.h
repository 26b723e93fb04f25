#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli/GHCommandResult.h"

namespace zarvopr {

// One gh child, from launch to reaping.
//
// The child is forked and executed: its stdout and stderr are pipes, its
// stdin is a pipe carrying `input` or /dev/null, its working directory is "/",
// its signal state is the default, and only 0, 1 and 2 reach it. It leads a
// process group of its own, and it gets SIGKILL when the thread that started
// it ends, so nothing of it outlives a service that was killed outright
// (start children only from a thread that lasts as long as they may run).
//
// Everything after the launch is driven by the caller's io_context instead of
// reader threads polling every 100 ms: a pidfd reports the exit, both pipes
// are read asynchronously in 16384-byte chunks, the input is written as the
// child takes it, and two timers carry the time-out and the delayed SIGKILL.
// All of it runs on one strand of its own, which takes the place of the
// per-run lock. The guarantees are kept:
// - the time-out runs from the launch, also while the input waits for a
//   child that does not read it;
// - both streams are drained at once, so a child that fills one pipe cannot
//   stall on the other;
// - a recorded failure stops the readers at once (their descriptors are
//   closed), which is sooner than the 100 ms a polling reader would need;
// - the first failure recorded wins; later ones are dropped;
// - on a failure the child's group gets SIGTERM, then SIGKILL after the grace
//   period if the child is still there; once the child has ended, whatever
//   is left in its group gets SIGKILL;
// - the caller resumes exactly once, only after the child has been reaped and
//   both streams reached end of file or were stopped by a failure.
//
// Failures of run(): CLIRequestFailure(resultLimit | cliLaunchFailed,
// notDispatched) when no child was started; Cancelled when the calling task
// was cancelled before the launch (no child) or while the child ran;
// BrokerFailure(cliTimedOut | resultLimit | cliCommandFailed) after a launch.
class GHProcess {
 public:
  static constexpr std::size_t kReadChunk = 16384;
  static constexpr std::size_t kErrorLimit = 65536;
  static constexpr std::size_t kAuthOutputLimit = 65536;
  static constexpr std::size_t kOutputLimit = 4259840;
  // Holds the largest request body the records allow (a review or comment of
  // at most 256 KiB as JSON, a GraphQL document of at most 64 KiB).
  static constexpr std::size_t kInputLimit = 327680;
  static constexpr std::chrono::milliseconds kKillGrace{1000};

  struct Launch {
    std::string executable;
    std::vector<std::string> arguments;    // after the program name
    std::vector<std::string> environment;  // "NAME=value", the child's whole environment
    std::optional<std::string> input;
    std::size_t outputLimit = kOutputLimit;
    std::chrono::milliseconds timeout{35000};  // measured from the launch
    std::chrono::milliseconds killGrace = kKillGrace;
    // 0 keeps the system's pipe size for the input; a user over
    // pipe-user-pages-soft gets one page, which tests set here.
    std::size_t inputPipeBytes = 0;
  };

  // Runs the child on the calling coroutine's executor. Cancelling the
  // caller's task aborts the child.
  static boost::asio::awaitable<GHCommandResult> run(Launch launch);

  // The output cap for a command: the small one for "auth" commands.
  static std::size_t outputLimitFor(const std::vector<std::string>& arguments);
};

}  // namespace zarvopr
