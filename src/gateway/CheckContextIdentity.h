#pragma once

#include <optional>
#include <string>
#include <vector>

namespace boost::json {
class value;
}

namespace zarvopr {

// One context of a head commit's status-check rollup: a check run (it has a
// `name`) or a commit status context (it has `context` instead).
struct CheckContext {
  struct LinkedDeployment {
    std::optional<std::string> id;
    std::optional<std::string> commitOid;
    bool operator==(const LinkedDeployment&) const = default;
  };

  std::optional<std::string> id;
  std::optional<std::string> name;
  std::optional<std::string> context;
  std::optional<std::string> detailsUrl;
  std::optional<std::string> summary;
  std::optional<LinkedDeployment> deployment;
  std::optional<std::string> appSlug;  // checkSuite.app.slug
  std::optional<std::string> targetUrl;
  std::optional<std::string> status;
  std::optional<std::string> conclusion;
  std::optional<std::string> state;

  bool isCheckRun() const { return name.has_value(); }
  // `name`, else `context`.
  const std::optional<std::string>& label() const { return name ? name : context; }
  // `detailsUrl`, else `targetUrl`.
  const std::optional<std::string>& rawLink() const { return detailsUrl ? detailsUrl : targetUrl; }

  bool operator==(const CheckContext&) const = default;
};

// Strict: a member of the wrong type throws BrokerFailure(responseInvalid).
// Lenient for `deployment`: a non-object, or a non-text id or commitOid, only
// makes those members absent.
CheckContext decodeCheckContext(const boost::json::value& value);

// The identity under which a context becomes a check.
struct CheckContextIdentity {
  struct Selected {
    std::string id;  // the node id, or "snapshot:" + position
    CheckContext node;
    bool ambiguous = false;  // a different context claimed the same node id
    bool operator==(const Selected&) const = default;
  };
};

// `contexts` are the non-null contexts in answer order; positions count them.
// Label-less contexts are left out; a repeated node id keeps the first context
// and marks it ambiguous when the repeat differs in any member. Never fails.
std::vector<CheckContextIdentity::Selected> selectContexts(
    const std::vector<CheckContext>& contexts);
std::vector<CheckContextIdentity::Selected> selectContexts(std::vector<CheckContext>&& contexts);

}  // namespace zarvopr
