#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "cli/GHCLI.h"
#include "cli/GHCapabilityCache.h"
#include "cli/GHEnvironment.h"
#include "cli/GHOperationCredential.h"
#include "cli/GHProcess.h"

namespace zarvopr {

// gh as installed on this machine. An immutable value: bound() returns a copy
// that carries one account's credential and may only run `gh api`. Safe to use
// from any task; each command runs its own child.
//
// The account commands take the form the installed release understands
// (GHCapabilities), learned with `gh --version` once per executable path and
// modification time and shared by every copy.
class SystemGHCLI final : public GHCLI {
 public:
  struct Settings {
    std::optional<std::string> selectedPath;  // absent: search at every command
    GHEnvironment::Map inherited;             // the service's own environment
    std::chrono::milliseconds timeout{35000};
    GitHubHost host;
    std::chrono::milliseconds killGrace = GHProcess::kKillGrace;
    std::vector<std::string> fixedCandidates = GHEnvironment::fixedCandidates();
  };

  static constexpr std::size_t kMostAccounts = 16;
  static constexpr std::size_t kListingLimit = 65536;
  static constexpr std::size_t kTokenLimit = 4096;

  explicit SystemGHCLI(Settings settings);
  // The service's unbound value: this process's environment, 35 s per command.
  static std::shared_ptr<const SystemGHCLI> forService(GitHubHost host);

  boost::asio::awaitable<GHCommandResult> run(std::vector<std::string> arguments,
                                              std::optional<std::string> input) const override;
  const GitHubHost& host() const override { return host_; }
  std::optional<std::string> resolvedExecutable() const override;
  CLIEnvironmentInfo environmentInfo() const override;
  boost::asio::awaitable<GitHubAccountChoices> accounts() const override;
  boost::asio::awaitable<std::shared_ptr<const GHCLI>> bound(std::string login) const override;

  const GHEnvironment::Map& environment() const { return environment_; }
  bool isBound() const { return credential_ != nullptr; }

  // What the executable in use understands; runs `gh --version` unless it
  // is known already. Fails as run() does.
  boost::asio::awaitable<GHCapabilities> capabilities() const;

 private:
  boost::asio::awaitable<GHCommandResult> runAt(std::string executable,
                                                std::vector<std::string> arguments,
                                                std::optional<std::string> input) const;
  std::optional<GHCapabilities> knownCapabilities(const std::string& executable) const;

  std::optional<std::string> selectedPath_;
  std::string discoveryPath_;
  std::vector<std::string> fixedCandidates_;
  GHEnvironment::Map environment_;
  std::chrono::milliseconds timeout_;
  std::chrono::milliseconds killGrace_;
  GitHubHost host_;
  std::shared_ptr<const GHOperationCredential> credential_;
  std::shared_ptr<GHCapabilityCache> learned_ = std::make_shared<GHCapabilityCache>();
};

}  // namespace zarvopr
