#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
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

// The members of a context that are plain texts, with their keys.
struct CheckContextText {
  std::string_view key;
  std::optional<std::string> CheckContext::*member;
};
inline constexpr std::array<CheckContextText, 9> kCheckContextTexts = {{
    {"id", &CheckContext::id},
    {"name", &CheckContext::name},
    {"context", &CheckContext::context},
    {"detailsUrl", &CheckContext::detailsUrl},
    {"summary", &CheckContext::summary},
    {"targetUrl", &CheckContext::targetUrl},
    {"status", &CheckContext::status},
    {"conclusion", &CheckContext::conclusion},
    {"state", &CheckContext::state},
}};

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
  // A selection that leaves each context where it is.
  struct Claim {
    std::string id;
    size_t position = 0;     // into the contexts selected from
    bool ambiguous = false;  // as in Selected
    bool operator==(const Claim&) const = default;
  };
};

// `contexts` are the non-null contexts in answer order; positions count them.
// Label-less contexts are left out; a repeated node id keeps the first context
// and marks it ambiguous when the repeat differs in any member. Never fails.
std::vector<CheckContextIdentity::Selected> selectContexts(
    const std::vector<CheckContext>& contexts);
std::vector<CheckContextIdentity::Selected> selectContexts(std::vector<CheckContext>&& contexts);
// The same selection, without copying a context.
std::vector<CheckContextIdentity::Claim> claimContexts(
    const std::vector<const CheckContext*>& contexts);

}  // namespace zarvopr
