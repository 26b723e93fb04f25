// The submission ledger document from disk. Whatever decodes must write back
// to a document that decodes to the same ledger, and repair and expiry never
// take it past the size reserved for it.
#include <boost/json/parse.hpp>
#include <cmath>

#include "FuzzInput.h"
#include "storage/SubmissionLedger.h"
#include "wire/Failure.h"
#include "wire/Json.h"

namespace {

using namespace zarvopr;

// Dates pass through decimal text, which the reader may round by one ulp.
bool sameDates(const std::optional<std::map<std::string, Date>>& a,
               const std::optional<std::map<std::string, Date>>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->size() != b->size()) return false;
  for (auto left = a->begin(), right = b->begin(); left != a->end(); ++left, ++right) {
    if (left->first != right->first) return false;
    double x = left->second.referenceSeconds(), y = right->second.referenceSeconds();
    if (std::fabs(x - y) > 1e-9 * std::fmax(1.0, std::fabs(x))) return false;
  }
  return true;
}

bool sameLedger(const SubmissionLedger& a, const SubmissionLedger& b) {
  return a.entries == b.entries && a.stableAliases == b.stableAliases &&
         a.pendingOwners == b.pendingOwners && sameDates(a.confirmedSince, b.confirmedSince);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  boost::system::error_code error;
  auto document = boost::json::parse(fuzzing::textOf(data, size), error);
  if (error) return 0;
  try {
    auto ledger = SubmissionLedger::fromJson(document);
    auto written = json::serialize(ledger.toJson());
    if (!sameLedger(SubmissionLedger::fromJson(boost::json::parse(written)), ledger)) {
      fuzzing::broken();
    }
    const size_t reserved = ledger.reservedSize();
    if (written.size() > reserved) fuzzing::broken();
    (void)ledger.pendingOwnerIDs();
    (void)ledger.expireConfirmations(Date::fromReferenceSeconds(760000000.25));
    (void)ledger.repairOrphans([](const std::string& id) { return id.size() % 2 == 0; });
    (void)ledger.expireConfirmations(Date::fromReferenceSeconds(760000000.25));
    if (json::serialize(ledger.toJson()).size() > reserved) fuzzing::broken();
  } catch (const BrokerFailure& failure) {
    if (failure.issue() != BrokerIssue::secureStorage) fuzzing::broken();
  }
  return 0;
}
