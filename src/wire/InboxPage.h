#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire/ConnectionRecords.h"
#include "wire/Date.h"
#include "wire/ReviewRow.h"

namespace zarvopr {

struct InboxLimit {
  std::optional<int64_t> notLoaded;

  bool operator==(const InboxLimit&) const = default;
};

struct InboxPage {
  std::string backend{kBackend};
  std::string account;
  std::vector<std::string> repositories;
  Date fetchedAt;
  std::optional<std::string> accountID;
  std::vector<ReviewRow> rows;
  std::optional<InboxLimit> limit;

  bool operator==(const InboxPage&) const = default;
};

boost::json::value toJson(const InboxLimit& value);
boost::json::value toJson(const InboxPage& value);
// serialize(toJson(value)), written straight from the records: a page can
// hold megabytes of rows, and its tree would cost more than the text.
std::string toJsonText(const InboxPage& value);

}  // namespace zarvopr
