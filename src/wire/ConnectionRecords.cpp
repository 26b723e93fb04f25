#include "wire/ConnectionRecords.h"

#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>

#include "wire/JsonWrite.h"

namespace zarvopr {

boost::json::value toJson(const GitHubAccountChoices& choices) {
  boost::json::object object;
  object["backend"] = choices.backend;
  object["logins"] = boost::json::value_from(choices.logins);
  json::putOptional(object, "active", choices.active);
  return object;
}

boost::json::value toJson(const ConnectionSummary& summary) {
  boost::json::object object;
  object["backend"] = summary.backend;
  object["account"] = summary.account;
  json::putOptional(object, "accountID", summary.accountID);
  object["repositories"] = boost::json::value_from(summary.repositories);
  json::putOptionalText(object, "cliPath", summary.cliPath);
  if (summary.cliEnvironment && hasUtf8Paths(*summary.cliEnvironment)) {
    object["cliEnvironment"] = toJson(*summary.cliEnvironment);
  }
  return object;
}

boost::json::value toJson(const UncertainApprovalResolution& resolution) {
  return boost::json::object{{"backend", resolution.backend}, {"approved", resolution.approved}};
}

}  // namespace zarvopr
