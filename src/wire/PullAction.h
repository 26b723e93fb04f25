#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace zarvopr {

// A write the client asks for, decoded from its JSON form
// {"comment":{"_0":…}} | {"rerequestReviews":{"users":[…],"teams":[…]}} |
// {"rerunFailedJobs":{"runID":N}} | {"close":{}}.
struct PullAction {
  struct Comment {
    std::string text;
    bool operator==(const Comment&) const = default;
  };
  struct RerequestReviews {
    std::vector<std::string> users;
    std::vector<std::string> teams;
    bool operator==(const RerequestReviews&) const = default;
  };
  struct RerunFailedJobs {
    int64_t runID = 0;
    bool operator==(const RerunFailedJobs&) const = default;
  };
  struct Close {
    bool operator==(const Close&) const = default;
  };

  std::variant<Comment, RerequestReviews, RerunFailedJobs, Close> value;

  bool operator==(const PullAction&) const = default;

  // Nesting levels decode reads, counting the top object: far beyond what a
  // client writes, and few enough for the parser, which recurses per level.
  static constexpr size_t kNestingLimit = 512;

  // Strict decoding of the client's bytes; throws BrokerFailure(responseInvalid).
  static PullAction decode(std::string_view json);
  // The validity rules (lengths, reviewer syntax, run id); checked by the
  // session before anything else and again by the gateway.
  bool isValid() const;
};

}  // namespace zarvopr
