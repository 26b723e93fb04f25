#include "FailureFacts.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cmath>

#include "JsonFields.h"
#include "wire/FailureRecords.h"

namespace zarvopr::client {

namespace {

std::optional<boost::json::object> record(std::string_view text) {
  boost::system::error_code error;
  auto value = boost::json::parse(text, error);
  if (error || !value.is_object()) return std::nullopt;
  return std::move(value.get_object());
}

}  // namespace

FailureFacts FailureFacts::read(std::string_view wireString) {
  FailureFacts facts;
  if (wireString.starts_with(kThrottleFailurePrefix)) {
    facts.issue = "throttled";
    if (auto object = record(wireString.substr(kThrottleFailurePrefix.size()))) {
      auto seconds = fields::number(*object, "resumesAt");
      if (seconds && std::isfinite(*seconds))
        facts.resumesAt = Date::fromReferenceSeconds(*seconds);
    }
    return facts;
  }
  if (wireString.starts_with(kConnectionFailurePrefix)) {
    facts.issue = "transportUnavailable";
    if (auto object = record(wireString.substr(kConnectionFailurePrefix.size()))) {
      facts.issue = fields::optionalText(*object, "issue").value_or(facts.issue);
      facts.repository = fields::optionalText(*object, "repository");
      facts.account = fields::optionalText(*object, "account");
    }
    return facts;
  }
  if (wireString.starts_with(kCLIConnectionFailurePrefix)) {
    facts.issue = "cliCommandFailed";
    if (auto object = record(wireString.substr(kCLIConnectionFailurePrefix.size()))) {
      facts.issue = fields::optionalText(*object, "issue").value_or(facts.issue);
    }
    return facts;
  }
  facts.issue = std::string(wireString);
  return facts;
}

}  // namespace zarvopr::client
