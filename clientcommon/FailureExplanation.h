#pragma once

#include <string>
#include <string_view>

namespace zarvopr::client {

// What a person does about a failure, in the words of one client; the
// defaults are the terminal client's.
struct Remedies {
  std::string reloadInbox = "run zarvopr inbox";
  std::string checkAccount = "run zarvopr status";
  std::string resolveApproval = "check on GitHub (or zarvopr resolve TICKET)";
};

// One line a person can act on, for a wire string from the broker: a bare
// issue name or one of the prefixed failure records. Unknown text is shown
// (made safe) rather than dropped.
std::string explainFailure(std::string_view wireString, const Remedies& remedies = {});

}  // namespace zarvopr::client
