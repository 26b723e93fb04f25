#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "cli/GHCommandResult.h"

namespace zarvopr {

// Runs one gh command. Failures: CLIRequestFailure (nothing started),
// BrokerFailure (cliTimedOut, resultLimit, cliCommandFailed after the launch)
// or Cancelled. A child that exits non-zero is a result, not a failure.
class GHCommandExecuting {
 public:
  virtual ~GHCommandExecuting() = default;
  virtual boost::asio::awaitable<GHCommandResult> run(std::vector<std::string> arguments,
                                                      std::optional<std::string> input) const = 0;
};

}  // namespace zarvopr
