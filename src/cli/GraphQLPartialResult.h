#pragma once

#include <string>
#include <string_view>

namespace zarvopr {

// The GraphQL "errors" rules of the wire: rate-limit detection and the repair
// that keeps an inbox or metadata answer usable when the only errors are
// tolerable ones (the "reviewed" search, or a deployment the token may not
// see), by nulling what failed.
struct GraphQLPartialResult {
  // The body is a JSON object with an "errors" array.
  static bool hasErrors(std::string_view body);
  // One of the errors has type "RATE_LIMITED".
  static bool isRateLimited(std::string_view body);
  // The request body is a "GHZarvoInbox" or "GHZarvoPullMetadata" query.
  static bool isRepairableQuery(std::string_view requestBody);
  // The repaired body, or `body` unchanged when it cannot be repaired. Throws
  // BrokerFailure(responseInvalid) when a tolerable error's path cannot be
  // followed in "data".
  static std::string repaired(const std::string& body);
};

}  // namespace zarvopr
