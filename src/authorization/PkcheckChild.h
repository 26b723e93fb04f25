#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zarvopr {

// One run of a child program awaited on the event loop through its pidfd.
// The child gets /dev/null on its standard descriptors, no other inherited
// descriptor and exactly `environment`.
class PkcheckChild {
 public:
  struct Outcome {
    std::optional<int> exitStatus;  // nothing: did not start, or ended by a signal
    bool started = false;
    bool cancelled = false;  // the task was cancelled while the child ran
  };

  // A cancellation of the calling task sends SIGTERM, then SIGKILL after
  // `killGrace`; the call still resumes only once the child has been reaped.
  static boost::asio::awaitable<Outcome> run(const std::vector<std::string>& arguments,
                                             const std::vector<std::string>& environment,
                                             std::chrono::milliseconds killGrace);
};

}  // namespace zarvopr
