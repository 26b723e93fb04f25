#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "gateway/PullMetadata.h"

namespace boost::json {
class value;
}

namespace zarvopr {

// The "data" of a "GHZarvoInbox" answer: three searches of up to 100 pull
// requests each. The member functions of GitHubGateway that load the inbox
// (fetchInbox, listOpenPulls) live in InboxSearch.cpp.
struct InboxSearch {
  struct Result {
    int64_t issueCount = 0;
    bool hasNextPage = false;
    std::vector<std::optional<SearchNode>> nodes;  // a null node stays empty
  };
  // Only a node's shape is known to be sound; what it says is checked later.
  struct ReviewedResult {
    std::vector<std::optional<SearchNode>> nodes;  // empty for an unreadable node
  };

  Result requested;
  Result authored;
  std::optional<ReviewedResult> reviewed;

  // Strict for `requested` and `authored`: throws
  // BrokerFailure(responseInvalid) when a member is missing or of the wrong
  // type. Lenient for `reviewed`: its counts are not read, only its first 100
  // nodes are, and an unreadable node is kept as empty.
  static InboxSearch decode(const boost::json::value& data);
};

}  // namespace zarvopr
