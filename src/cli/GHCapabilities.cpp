#include "cli/GHCapabilities.h"

namespace zarvopr {
namespace {

constexpr std::size_t kMostVersionOutput = 4096;

}  // namespace

GHCapabilities GHCapabilities::fromVersionRun(const GHCommandResult& result) {
  GHCapabilities capabilities;
  if (result.status != 0 || result.output.size() > kMostVersionOutput) return capabilities;
  capabilities.announced = GHVersion::announced(result.output);
  auto version = capabilities.announced ? GHVersion::parse(*capabilities.announced) : std::nullopt;
  if (!version || *version >= kJsonListing) return capabilities;
  capabilities.accounts =
      *version >= kSeveralAccounts ? Accounts::textPerAccount : Accounts::textSingleAccount;
  return capabilities;
}

bool GHCapabilities::needsNewer() const {
  if (!announced) return true;
  auto version = GHVersion::parse(*announced);
  return version && *version < kOldestWorking;
}

std::vector<std::string> GHCapabilities::listingCommand(const GitHubHost& host) const {
  if (accounts != Accounts::json) return {"auth", "status", "--hostname", host.name};
  return {"auth",       "status",
          "--hostname", host.name,
          "--json",     "hosts",
          "--jq",       ".hosts[\"" + host.name + "\"] // [] | map({login, active, state})"};
}

std::vector<std::string> GHCapabilities::tokenCommand(const GitHubHost& host,
                                                      const std::string& login) const {
  if (accounts == Accounts::textSingleAccount) return {"auth", "token", "--hostname", host.name};
  return {"auth", "token", "--hostname", host.name, "--user", login};
}

GHAuthStatusText::Form GHCapabilities::textForm() const {
  return accounts == Accounts::textSingleAccount ? GHAuthStatusText::Form::singleAccount
                                                 : GHAuthStatusText::Form::accountPerEntry;
}

}  // namespace zarvopr
