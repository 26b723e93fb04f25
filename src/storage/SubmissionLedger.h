#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "wire/Date.h"
#include "wire/ReviewRow.h"

namespace boost::json {
class value;
}

namespace zarvopr {

// The durable record of approvals and change requests in flight or sent, kept
// in "submission-ledger.json". Pure operations; callers persist the value.
class SubmissionLedger {
 public:
  enum class Entry { pending, confirmed, uncertain };
  enum class Outcome { confirmed, uncertain, removed };

  static constexpr size_t kMaximumEntries = 10000;
  static constexpr double kConfirmationLifetime = 15552000.0;  // 180 days
  // The cap of the file the ledger is kept in.
  static constexpr size_t kMaximumDocumentSize = 8388608;
  // What a ledger that outgrew the cap is trimmed to, leaving room to admit.
  static constexpr size_t kTrimmedDocumentSize = 7340032;

  std::map<std::string, Entry> entries;
  std::optional<std::map<std::string, std::string>> stableAliases;
  std::optional<std::map<std::string, std::string>> pendingOwners;
  std::optional<std::map<std::string, Date>> confirmedSince;

  bool operator==(const SubmissionLedger&) const = default;

  // Keys of a row loaded for `login`.
  static std::string legacyKey(std::string_view login, const ReviewRow& row);
  static std::string stableKey(std::string_view login, const ReviewRow& row);
  static std::string baseKey(std::string_view key);
  static std::optional<std::string> requestPart(std::string_view key);
  static std::optional<std::string> revision(std::string_view key);

  // Throws BrokerFailure(uncertainSubmission | previouslyApproved | resultLimit);
  // resultLimit also when the ledger's reservedSize would exceed the cap.
  void admit(const std::string& stable, const std::optional<std::string>& legacy,
             const std::optional<std::string>& writer);
  // Throws BrokerFailure(secureStorage) when the reservation is gone.
  void settle(const std::string& stable, const std::optional<std::string>& legacy, Outcome outcome);
  // Throws BrokerFailure(busy) while an entry of the revision is pending.
  void settleUncertain(const std::string& stable, const std::optional<std::string>& legacy,
                       bool approved);
  bool repairOrphans(const std::function<bool(const std::string&)>& isWriterAlive);
  bool expireConfirmations(Date now);
  void mergeLegacy(const std::map<std::string, Entry>& legacyEntries);
  std::set<std::string> pendingOwnerIDs() const;

  // The size of the JSON form once every entry has settled and been dated
  // without any new admission: an upper bound on every later save, which
  // admission keeps within kMaximumDocumentSize.
  size_t reservedSize() const;
  // A ledger whose reservedSize exceeds the cap (written by someone else, or
  // grown by merged legacy entries) loses its oldest confirmations until it is
  // within kTrimmedDocumentSize; pending and uncertain entries always stay.
  // Returns whether anything changed.
  bool trimToDocumentCap();

  // JSON form; decoding throws BrokerFailure(secureStorage) on any bad shape.
  static SubmissionLedger fromJson(const boost::json::value& value);
  boost::json::value toJson() const;

 private:
  // Drops an entry with every alias naming it; its date is the caller's.
  void forget(const std::string& key);
};

}  // namespace zarvopr
