#include "cli/SystemGHCLI.h"

#include <sys/stat.h>

#include "cli/CLIRequestFailure.h"
#include "cli/GHAccountListing.h"
#include "platform/RealHome.h"
#include "wire/Failure.h"
#include "wire/Syntax.h"
#include "wire/Text.h"

namespace zarvopr {
namespace {

[[noreturn]] void refuse(BrokerIssue issue) {
  throw CLIRequestFailure(issue, CLIRequestFailure::Delivery::notDispatched);
}

std::string acceptedToken(const GHCommandResult& result) {
  if (result.status != 0) fail(BrokerIssue::cliNotAuthenticated);
  if (result.output.size() > SystemGHCLI::kTokenLimit || !text::isValidUtf8(result.output)) {
    fail(BrokerIssue::cliNotAuthenticated);
  }
  auto token = text::trimWhitespace(result.output);
  if (token.empty()) fail(BrokerIssue::cliNotAuthenticated);
  for (char c : token) {
    if (c < '!' || c > '~') fail(BrokerIssue::cliNotAuthenticated);
  }
  return std::string(token);
}

}  // namespace

SystemGHCLI::SystemGHCLI(Settings settings)
    : selectedPath_(std::move(settings.selectedPath)),
      fixedCandidates_(std::move(settings.fixedCandidates)),
      environment_(GHEnvironment::prepare(settings.inherited, realHomeDirectory())),
      timeout_(settings.timeout),
      killGrace_(settings.killGrace),
      host_(std::move(settings.host)) {
  auto path = settings.inherited.find("PATH");
  if (path != settings.inherited.end()) discoveryPath_ = path->second;
}

std::shared_ptr<const SystemGHCLI> SystemGHCLI::forService(GitHubHost host) {
  Settings settings;
  settings.inherited = GHEnvironment::ofThisProcess();
  settings.host = std::move(host);
  return std::make_shared<const SystemGHCLI>(std::move(settings));
}

std::optional<std::string> SystemGHCLI::resolvedExecutable() const {
  if (selectedPath_) return selectedPath_;
  return GHEnvironment::findExecutable(discoveryPath_, fixedCandidates_);
}

boost::asio::awaitable<GHCommandResult> SystemGHCLI::run(std::vector<std::string> arguments,
                                                         std::optional<std::string> input) const {
  auto executable = resolvedExecutable();
  if (!executable) refuse(BrokerIssue::cliMissing);
  if (input && input->size() > GHProcess::kInputLimit) refuse(BrokerIssue::resultLimit);
  auto environment = environment_;
  if (credential_) {
    if (arguments.empty() || arguments.front() != "api") refuse(BrokerIssue::responseInvalid);
    environment[host_.tokenVariable()] = credential_->value();
  }
  GHProcess::Launch launch;
  launch.executable = std::move(*executable);
  launch.outputLimit = GHProcess::outputLimitFor(arguments);
  launch.arguments = std::move(arguments);
  launch.environment = GHEnvironment::entries(environment);
  launch.input = std::move(input);
  launch.timeout = timeout_;
  launch.killGrace = killGrace_;
  co_return co_await GHProcess::run(std::move(launch));
}

CLIEnvironmentInfo SystemGHCLI::environmentInfo() const {
  CLIEnvironmentInfo info;
  info.executablePath = resolvedExecutable();
  info.homeDirectory = environment_.at("HOME");
  info.configDirectory = environment_.at("GH_CONFIG_DIR");
  struct stat ignored {};
  info.configurationPresent = ::stat((info.configDirectory + "/hosts.yml").c_str(), &ignored) == 0;
  return info;
}

std::vector<std::string> SystemGHCLI::accountsCommand(const GitHubHost& host) {
  return {"auth",       "status",
          "--hostname", host.name,
          "--json",     "hosts",
          "--jq",       ".hosts[\"" + host.name + "\"] // [] | map({login, active, state})"};
}

boost::asio::awaitable<GitHubAccountChoices> SystemGHCLI::accounts() const {
  if (credential_) fail(BrokerIssue::responseInvalid);
  auto result = co_await run(accountsCommand(host_), std::nullopt);
  if (result.status != 0) fail(BrokerIssue::cliCommandFailed);
  if (result.output.size() > kListingLimit) fail(BrokerIssue::resultLimit);
  co_return GHAccountListing::choices(result.output, kMostAccounts);
}

boost::asio::awaitable<std::shared_ptr<const GHCLI>> SystemGHCLI::bound(std::string login) const {
  if (credential_ || !isValidLogin(login)) fail(BrokerIssue::responseInvalid);
  std::vector<std::string> command = {"auth", "token", "--hostname", host_.name, "--user", login};
  auto result = co_await run(std::move(command), std::nullopt);
  auto copy = std::make_shared<SystemGHCLI>(*this);
  copy->credential_ = std::make_shared<const GHOperationCredential>(acceptedToken(result));
  co_return copy;
}

}  // namespace zarvopr
