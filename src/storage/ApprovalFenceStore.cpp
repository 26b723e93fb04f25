#include "storage/ApprovalFenceStore.h"

#include <utility>

#include "wire/Failure.h"

namespace zarvopr {

static_assert(SubmissionLedger::kMaximumDocumentSize == PrivateStorage::kMaximumFileSize);

ApprovalFenceStore::ApprovalFenceStore(PrivateStorage storage, std::shared_ptr<const Clock> clock)
    : storage_(std::move(storage)), clock_(std::move(clock)) {}

SubmissionLedger ApprovalFenceStore::loadRepaired() const {
  SubmissionLedger ledger = storage_.loadLedger();
  bool repaired =
      ledger.repairOrphans([this](const std::string& id) { return storage_.isWriterAlive(id); });
  bool expired = ledger.expireConfirmations(clock_->now());
  bool trimmed = ledger.trimToDocumentCap();
  if (repaired || expired || trimmed) storage_.saveLedger(ledger);
  // A writer file goes only when nobody holds its lease and no pending entry
  // still names it.
  std::set<std::string> owners = ledger.pendingOwnerIDs();
  for (const auto& id : storage_.staleWriterIDs()) {
    if (owners.count(id) == 0) storage_.removeStaleWriterFile(id);
  }
  return ledger;
}

void ApprovalFenceStore::check(const std::string& stable, const std::string& legacy,
                               std::stop_token stop) const {
  storage_.withLedgerLock(
      [&] {
        SubmissionLedger ledger = loadRepaired();
        ledger.admit(stable, legacy, std::nullopt);
      },
      std::move(stop));
}

void ApprovalFenceStore::reserve(const std::string& stable, const std::string& legacy,
                                 const std::string& writer, std::stop_token stop) const {
  storage_.withLedgerLock(
      [&] {
        SubmissionLedger ledger = loadRepaired();
        ledger.admit(stable, legacy, writer);
        storage_.saveLedger(ledger);
      },
      std::move(stop));
}

void ApprovalFenceStore::resolve(const std::string& stable, const std::string& legacy,
                                 bool approved, std::stop_token stop) const {
  storage_.withLedgerLock(
      [&] {
        SubmissionLedger ledger = loadRepaired();
        ledger.settleUncertain(stable, legacy, approved);
        storage_.saveLedger(ledger);
      },
      std::move(stop));
}

void ApprovalFenceStore::finish(const std::string& stable, const std::string& legacy,
                                SubmissionLedger::Outcome outcome, std::stop_token stop) const {
  storage_.withLedgerLock(
      [&] {
        SubmissionLedger ledger = storage_.loadLedger();
        ledger.settle(stable, legacy, outcome);
        // Legacy entries trimmed before come back with every load.
        ledger.trimToDocumentCap();
        storage_.saveLedger(ledger);
      },
      std::move(stop));
}

}  // namespace zarvopr
