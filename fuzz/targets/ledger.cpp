// The submission ledger document from disk. Whatever decodes must write back
// to a document that decodes to the same ledger.
#include <boost/json/parse.hpp>

#include "FuzzInput.h"
#include "storage/SubmissionLedger.h"
#include "wire/Failure.h"
#include "wire/Json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvopr;
  boost::system::error_code error;
  auto document = boost::json::parse(fuzzing::textOf(data, size), error);
  if (error) return 0;
  try {
    auto ledger = SubmissionLedger::fromJson(document);
    auto written = json::serialize(ledger.toJson());
    if (SubmissionLedger::fromJson(boost::json::parse(written)) != ledger) fuzzing::broken();
    (void)ledger.pendingOwnerIDs();
    (void)ledger.expireConfirmations(Date::fromReferenceSeconds(760000000));
    (void)ledger.repairOrphans([](const std::string& id) { return id.size() % 2 == 0; });
  } catch (const BrokerFailure& failure) {
    if (failure.issue() != BrokerIssue::secureStorage) fuzzing::broken();
  }
  return 0;
}
