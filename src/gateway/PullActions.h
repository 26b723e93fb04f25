#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "cli/GitHubWire.h"
#include "wire/PullAction.h"
#include "wire/RepositoryName.h"

namespace zarvopr {

// The one REST write that carries out a pull action (effect approval).
struct PullActionWrite {
  std::string method;
  std::string route;
  std::string body;

  // REQUIRES: number above 0 and a valid action. Throws what the JSON writer
  // throws when the body cannot be written.
  static PullActionWrite of(const PullAction& action, const RepositoryName& repository,
                            int64_t number);
};

// Sends one write that is never repeated. A send that certainly never started
// gh fails with SubmissionFailure::notSent(issue); any other failure of the
// send, a cancellation during it included, is SubmissionFailure::uncertain.
// A task already cancelled before sending is notSent(transportUnavailable).
boost::asio::awaitable<WireResponse> sendWrite(const GitHubWire& wire, CLIAPIRequest request);

}  // namespace zarvopr
