#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/GHAuthStatusText.h"
#include "cli/GHCommandResult.h"
#include "cli/GHVersion.h"
#include "cli/GitHubHost.h"

namespace zarvopr {

// How an installed gh is asked for its accounts and tokens, learned from
// `gh --version`:
// - 2.81 and later list them as JSON (`auth status --json hosts`);
// - 2.40 and later keep several accounts a host and name one with
//   `auth token --user`, but list them only as text;
// - older releases keep one account a host and print it as text;
// - before 2.17 there is no `auth token` at all.
// A gh whose version cannot be read is asked as the newest releases are.
struct GHCapabilities {
  enum class Accounts { json, textPerAccount, textSingleAccount };

  static constexpr GHVersion kJsonListing{2, 81, 0};
  static constexpr GHVersion kSeveralAccounts{2, 40, 0};
  static constexpr GHVersion kOldestWorking{2, 17, 0};

  std::optional<std::string> announced;  // the version word gh printed
  Accounts accounts = Accounts::json;

  static std::vector<std::string> versionCommand() { return {"--version"}; }
  static GHCapabilities fromVersionRun(const GHCommandResult& result);

  // Whether the gh found is older than the oldest release that works, or
  // did not say which it is.
  bool needsNewer() const;

  std::vector<std::string> listingCommand(const GitHubHost& host) const;
  std::vector<std::string> tokenCommand(const GitHubHost& host, const std::string& login) const;
  // The text form of the listing (for every kind but json).
  GHAuthStatusText::Form textForm() const;
};

}  // namespace zarvopr
