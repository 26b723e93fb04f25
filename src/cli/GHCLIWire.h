#pragma once

#include <memory>

#include "cli/GHCommandExecuting.h"
#include "cli/GitHubHost.h"
#include "cli/GitHubRateLimit.h"
#include "cli/GitHubWire.h"
#include "platform/Clock.h"

namespace zarvopr {

struct GHAPIOutput;

// GitHubWire over `gh api`: every request is checked against the permitted
// routes and the shared rate-limit gate before a child runs, and every answer
// with a usable head feeds the gate. The budget lock is held only around the
// gate, never while gh runs, so concurrent sends may pass a gate that the
// first answer then closes. Safe for concurrent use.
class GHCLIWire final : public GitHubWire {
 public:
  GHCLIWire(std::shared_ptr<const GHCommandExecuting> runner, std::shared_ptr<Budget> budget,
            GitHubHost host, std::shared_ptr<const Clock> clock = SystemClock::shared());

  boost::asio::awaitable<WireResponse> send(CLIAPIRequest request) const override;

  // The `gh api` argument vector of a request.
  static std::vector<std::string> arguments(const CLIAPIRequest& request, const GitHubHost& host);

 private:
  void checkGate() const;
  void record(int status, const GHAPIOutput& output) const;

  std::shared_ptr<const GHCommandExecuting> runner_;
  std::shared_ptr<Budget> budget_;
  GitHubHost host_;
  std::shared_ptr<const Clock> clock_;
};

}  // namespace zarvopr
