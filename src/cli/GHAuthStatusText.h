#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "cli/GHAccountListing.h"

namespace zarvopr {

// Reads what `gh auth status --hostname HOST` prints for people, for the gh
// releases that cannot print it as JSON. Strict: the host's heading first,
// then only the line shapes gh writes there; anything else is not of the
// form. gh prints the same text on standard output or, when an account
// failed, on standard error.
struct GHAuthStatusText {
  enum class Form {
    // 2.40 and later: "  ✓ Logged in to HOST account LOGIN (SOURCE)", each
    // followed by "  - Active account: true|false"; failures as
    // "  X Failed to log in to HOST account LOGIN (SOURCE)" or
    // "  X Timeout trying to log in to HOST account LOGIN (SOURCE)".
    accountPerEntry,
    // Before 2.40, one account a host: "  ✓ Logged in to HOST as LOGIN
    // (SOURCE)" among "✓"/"X"/"-" lines; only the exit status says whether
    // it works.
    singleAccount,
  };

  // The host's accounts as gh lists them, or nothing when `text` is not of
  // `form`. `succeeded`: gh exited with 0 (only the single-account form
  // needs it; a failed one lists no account).
  static std::optional<std::vector<GHAccountListing::Entry>> entries(std::string_view text,
                                                                     std::string_view host,
                                                                     Form form, bool succeeded);

  // True for gh's own words that nothing is signed in to `host`.
  static bool saysSignedOut(std::string_view text, std::string_view host);
};

}  // namespace zarvopr
