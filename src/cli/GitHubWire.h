#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>

namespace zarvopr {

struct CLIAPIRequest {
  enum class Effect { read, approval };

  std::string route;   // "/…", optionally with "?query"
  std::string method;  // "GET", "POST" or "PATCH"
  std::optional<std::string> body;
  Effect effect = Effect::read;
};

struct WireResponse {
  int httpStatus = 0;
  std::string body;
  bool limited = false;  // the answer shows the rate limit is exhausted
};

// All REST and GraphQL traffic. Failures: CLIRequestFailure, the runner's bare
// BrokerFailure values after a launch, or Cancelled.
class GitHubWire {
 public:
  virtual ~GitHubWire() = default;
  virtual boost::asio::awaitable<WireResponse> send(CLIAPIRequest request) const = 0;
};

}  // namespace zarvopr
