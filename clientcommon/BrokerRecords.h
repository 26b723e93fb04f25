#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "wire/ConnectionRecords.h"
#include "wire/InboxPage.h"
#include "wire/PullDetail.h"

// Typed, lenient readers of the broker's reply records. A member that is
// missing or of the wrong type reads as empty; an element the client could
// not act on or show truthfully (a row without a ticket id, an event or link
// of a kind this client does not know) is left out and counted, so an older
// or newer broker never makes a client crash or show something made up.
// Each reader answers nullopt only when the text is not a JSON object.
namespace zarvopr::client::records {

struct Read {
  // Elements left out because they were unusable.
  size_t skipped = 0;
};

template <typename Record>
struct Reading : Read {
  Record record;
};

std::optional<Reading<InboxPage>> readInboxPage(std::string_view json);
std::optional<Reading<PullDetail>> readPullDetail(std::string_view json);
std::optional<GitHubAccountChoices> readAccountChoices(std::string_view json);
std::optional<ConnectionSummary> readConnectionSummary(std::string_view json);
std::optional<UncertainApprovalResolution> readResolution(std::string_view json);

}  // namespace zarvopr::client::records
