#include "wire/InboxPage.h"

#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>

#include "wire/JsonWrite.h"

namespace zarvopr {

boost::json::value toJson(const InboxLimit& value) {
  // A cut-short page with an unknown remainder still carries the (empty) limit.
  boost::json::object object;
  json::putOptional(object, "notLoaded", value.notLoaded);
  return object;
}

boost::json::value toJson(const InboxPage& value) {
  boost::json::object object;
  object["backend"] = value.backend;
  object["account"] = value.account;
  object["repositories"] = boost::json::value_from(value.repositories);
  object["fetchedAt"] = json::date(value.fetchedAt);
  json::putOptional(object, "accountID", value.accountID);
  object["rows"] = json::arrayOf(value.rows);
  if (value.limit) object["limit"] = toJson(*value.limit);
  return object;
}

}  // namespace zarvopr
