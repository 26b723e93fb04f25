// The GraphQL "errors" rules and the repair of partial inbox and metadata
// answers. A repair must leave a JSON object behind, and repairing twice
// changes nothing more.
#include <boost/json/parse.hpp>

#include "FuzzInput.h"
#include "cli/GraphQLPartialResult.h"
#include "wire/Failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvopr;
  std::string body(fuzzing::textOf(data, size));
  (void)GraphQLPartialResult::hasErrors(body);
  (void)GraphQLPartialResult::isRateLimited(body);
  (void)GraphQLPartialResult::isRepairableQuery(body);
  try {
    auto repaired = GraphQLPartialResult::repaired(body);
    if (repaired == body) return 0;
    boost::system::error_code error;
    auto value = boost::json::parse(repaired, error);
    if (error || !value.is_object()) fuzzing::broken();
    if (GraphQLPartialResult::repaired(repaired) != repaired) fuzzing::broken();
  } catch (const BrokerFailure& failure) {
    if (failure.issue() != BrokerIssue::responseInvalid) fuzzing::broken();
  }
  return 0;
}
