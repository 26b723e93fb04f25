#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "wire/ConnectionRecords.h"

namespace zarvopr {

// The accounts gh lists for one host. Every reader throws
// BrokerFailure(responseInvalid) on anything but a well-formed listing.
struct GHAccountListing {
  struct Entry {
    std::string login;
    bool active = false;
    std::string state;  // "success", "error" or "timeout"
  };

  // What `gh auth status --json hosts --jq …` prints: a JSON array of
  // {login, active, state}.
  static std::vector<Entry> decode(std::string_view output);
  // At most `mostEntries` distinct valid logins with at most one active
  // entry; the signed-in ones become the choices.
  static GitHubAccountChoices choices(const std::vector<Entry>& entries, std::size_t mostEntries);
  static GitHubAccountChoices choices(std::string_view output, std::size_t mostEntries) {
    return choices(decode(output), mostEntries);
  }
};

}  // namespace zarvopr
