#include "cli/SystemGHCLI.h"

#include <sys/stat.h>

#include "cli/CLIRequestFailure.h"
#include "cli/GHAccountListing.h"
#include "cli/GHAuthStatusText.h"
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

// The listing a gh without --json prints for people. It exits with 1 when an
// account failed or none is signed in, and then writes to standard error.
std::vector<GHAccountListing::Entry> entriesFromText(const GHCommandResult& result,
                                                     const GitHubHost& host,
                                                     GHAuthStatusText::Form form) {
  if (result.status != 0 && result.status != 1) fail(BrokerIssue::cliCommandFailed);
  const auto& text = result.output.empty() ? result.error : result.output;
  auto entries = GHAuthStatusText::entries(text, host.name, form, result.status == 0);
  if (entries) return std::move(*entries);
  if (result.status == 0) fail(BrokerIssue::responseInvalid);
  if (GHAuthStatusText::saysSignedOut(text, host.name)) return {};
  fail(BrokerIssue::cliCommandFailed);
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
  co_return co_await runAt(std::move(*executable), std::move(arguments), std::move(input));
}

boost::asio::awaitable<GHCommandResult> SystemGHCLI::runAt(std::string executable,
                                                           std::vector<std::string> arguments,
                                                           std::optional<std::string> input) const {
  if (input && input->size() > GHProcess::kInputLimit) refuse(BrokerIssue::resultLimit);
  auto environment = environment_;
  if (credential_) {
    if (arguments.empty() || arguments.front() != "api") refuse(BrokerIssue::responseInvalid);
    for (const auto& name : host_.tokenVariables()) environment[name] = credential_->value();
  }
  GHProcess::Launch launch;
  launch.executable = std::move(executable);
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
  info.githubHost = host_.name;
  auto known = info.executablePath ? knownCapabilities(*info.executablePath) : std::nullopt;
  if (known) {
    info.version = known->announced;
    if (known->needsNewer()) info.oldestWorkingVersion = GHCapabilities::kOldestWorking.text();
  }
  return info;
}

std::optional<GHCapabilities> SystemGHCLI::knownCapabilities(const std::string& executable) const {
  auto stamp = GHCapabilityCache::stampOf(executable);
  return stamp ? learned_->find(executable, *stamp) : std::nullopt;
}

boost::asio::awaitable<GHCapabilities> SystemGHCLI::capabilities() const {
  auto executable = resolvedExecutable();
  if (!executable) refuse(BrokerIssue::cliMissing);
  // Taken before the run, so that a file replaced meanwhile is asked again.
  auto stamp = GHCapabilityCache::stampOf(*executable);
  if (stamp) {
    if (auto known = learned_->find(*executable, *stamp)) co_return *known;
  }
  auto result = co_await runAt(*executable, GHCapabilities::versionCommand(), std::nullopt);
  auto learned = GHCapabilities::fromVersionRun(result);
  if (stamp) learned_->store(*executable, *stamp, learned);
  co_return learned;
}

boost::asio::awaitable<GitHubAccountChoices> SystemGHCLI::accounts() const {
  if (credential_) fail(BrokerIssue::responseInvalid);
  auto known = co_await capabilities();
  auto result = co_await run(known.listingCommand(host_), std::nullopt);
  const bool json = known.accounts == GHCapabilities::Accounts::json;
  if (json && result.status != 0) fail(BrokerIssue::cliCommandFailed);
  if (result.output.size() > kListingLimit) fail(BrokerIssue::resultLimit);
  if (json) co_return GHAccountListing::choices(result.output, kMostAccounts);
  co_return GHAccountListing::choices(entriesFromText(result, host_, known.textForm()),
                                      kMostAccounts);
}

boost::asio::awaitable<std::shared_ptr<const GHCLI>> SystemGHCLI::bound(std::string login) const {
  if (credential_ || !isValidLogin(login)) fail(BrokerIssue::responseInvalid);
  auto known = co_await capabilities();
  auto result = co_await run(known.tokenCommand(host_, login), std::nullopt);
  auto copy = std::make_shared<SystemGHCLI>(*this);
  copy->credential_ = std::make_shared<const GHOperationCredential>(acceptedToken(result));
  co_return copy;
}

}  // namespace zarvopr
