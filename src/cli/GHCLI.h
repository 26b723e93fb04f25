#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <optional>
#include <string>

#include "cli/GHCommandExecuting.h"
#include "cli/GitHubHost.h"
#include "wire/CLIEnvironmentInfo.h"
#include "wire/ConnectionRecords.h"

namespace zarvopr {

// The gh installation as the session uses it: a runner plus the account
// operations. SystemGHCLI is the real one; tests supply fakes.
class GHCLI : public GHCommandExecuting {
 public:
  virtual const GitHubHost& host() const = 0;
  // The executable in use, searched anew at every call.
  virtual std::optional<std::string> resolvedExecutable() const = 0;
  virtual CLIEnvironmentInfo environmentInfo() const = 0;
  // Accounts signed in to gh. Fails with responseInvalid on a bound copy.
  virtual boost::asio::awaitable<GitHubAccountChoices> accounts() const = 0;
  // A copy whose api commands act as `login` (token from `gh auth token`).
  virtual boost::asio::awaitable<std::shared_ptr<const GHCLI>> bound(std::string login) const = 0;
};

}  // namespace zarvopr
