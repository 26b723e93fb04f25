#pragma once

#include <optional>
#include <string>

#include "cli/GHCommandResult.h"

namespace zarvopr {

// What `gh api --include` printed: the HTTP status, the three rate-limit
// headers (values trimmed of spaces and tabs; other headers are dropped) and
// the body.
struct GHAPIOutput {
  static constexpr std::size_t kHeadLimit = 65536;
  static constexpr std::size_t kBodyLimit = 4194304;
  static constexpr std::size_t kErrorTextLimit = 65536;

  int status = 0;
  std::optional<std::string> retryAfter;
  std::optional<std::string> remaining;
  std::optional<std::string> reset;
  std::string body;

  // Throws BrokerFailure: cliNotAuthenticated or cliCommandFailed when there is
  // no head, responseInvalid for a bad status line, resultLimit for a body over
  // kBodyLimit. The exit status is looked at only when there is no head.
  static GHAPIOutput parse(const GHCommandResult& result);
  // The same; the body is taken from `result` instead of copied.
  static GHAPIOutput parse(GHCommandResult&& result);

  bool isLimited() const { return status == 429 || retryAfter || remaining == "0"; }
};

}  // namespace zarvopr
