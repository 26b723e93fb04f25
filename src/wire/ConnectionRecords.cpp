#include "wire/ConnectionRecords.h"

#include <boost/json/value.hpp>
#include <boost/json/value_from.hpp>

namespace zarvopr {

boost::json::value toJson(const GitHubAccountChoices& choices) {
  boost::json::object object;
  object["backend"] = choices.backend;
  object["logins"] = boost::json::value_from(choices.logins);
  if (choices.active) object["active"] = *choices.active;
  return object;
}

boost::json::value toJson(const ConnectionSummary& summary) {
  boost::json::object object;
  object["backend"] = summary.backend;
  object["account"] = summary.account;
  if (summary.accountID) object["accountID"] = *summary.accountID;
  object["repositories"] = boost::json::value_from(summary.repositories);
  if (summary.cliPath) object["cliPath"] = *summary.cliPath;
  if (summary.cliEnvironment) object["cliEnvironment"] = toJson(*summary.cliEnvironment);
  return object;
}

boost::json::value toJson(const UncertainApprovalResolution& resolution) {
  return boost::json::object{{"backend", resolution.backend}, {"approved", resolution.approved}};
}

}  // namespace zarvopr
