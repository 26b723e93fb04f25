#include "wire/InboxPage.h"

#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>

#include "wire/Json.h"

namespace zarvopr {

boost::json::value toJson(const InboxLimit& value) {
  // A cut-short page with an unknown remainder still carries the (empty) limit.
  boost::json::object object;
  if (value.notLoaded) object["notLoaded"] = *value.notLoaded;
  return object;
}

boost::json::value toJson(const InboxPage& value) {
  boost::json::object object;
  object["backend"] = value.backend;
  object["account"] = value.account;
  object["repositories"] = boost::json::value_from(value.repositories);
  object["fetchedAt"] = json::date(value.fetchedAt);
  if (value.accountID) object["accountID"] = *value.accountID;
  boost::json::array rows;
  rows.reserve(value.rows.size());
  for (const auto& row : value.rows) rows.push_back(toJson(row));
  object["rows"] = std::move(rows);
  if (value.limit) object["limit"] = toJson(*value.limit);
  return object;
}

}  // namespace zarvopr
