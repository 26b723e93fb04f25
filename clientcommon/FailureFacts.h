#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "wire/Date.h"

namespace zarvopr::client {

// What a client acts on in a broker failure, beyond its explanation: which
// issue it is, when a rate limit ends, which followed repository was refused.
struct FailureFacts {
  // The issue name; "throttled" for a throttle record, the record's issue for
  // the others, the text itself for a bare name.
  std::string issue;
  std::optional<Date> resumesAt;
  std::optional<std::string> repository;
  std::optional<std::string> account;

  // Reads a wire string; a record that does not decode keeps the issue its
  // prefix implies and nothing else.
  static FailureFacts read(std::string_view wireString);
};

}  // namespace zarvopr::client
