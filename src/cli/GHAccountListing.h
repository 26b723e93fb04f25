#pragma once

#include <cstddef>
#include <string_view>

#include "wire/ConnectionRecords.h"

namespace zarvopr {

// Reads what `gh auth status --json hosts --jq …` prints: a JSON array of
// {login, active, state}. Throws BrokerFailure(responseInvalid) on anything
// but a well-formed listing of at most `mostEntries` distinct valid logins
// with at most one active entry.
struct GHAccountListing {
  static GitHubAccountChoices choices(std::string_view output, std::size_t mostEntries);
};

}  // namespace zarvopr
