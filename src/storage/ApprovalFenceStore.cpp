#include "storage/ApprovalFenceStore.h"

#include <unistd.h>

#include <utility>

#include "wire/Failure.h"

namespace zarvopr {

ApprovalFenceStore::ApprovalFenceStore(PrivateStorage storage, std::shared_ptr<const Clock> clock)
    : storage_(std::move(storage)), clock_(std::move(clock)) {}

SubmissionLedger ApprovalFenceStore::loadRepaired() const {
  SubmissionLedger ledger = storage_.loadLedger();
  bool repaired =
      ledger.repairOrphans([this](const std::string& id) { return storage_.isWriterAlive(id); });
  bool expired = ledger.expireConfirmations(clock_->now());
  if (repaired || expired) storage_.saveLedger(ledger);
  // A writer file goes only when nobody holds its lease and no pending entry
  // still names it.
  std::set<std::string> owners = ledger.pendingOwnerIDs();
  for (const auto& id : storage_.staleWriterIDs()) {
    if (owners.count(id) != 0) continue;
    try {
      ::unlink(storage_.writerLockURL(id).c_str());
    } catch (const BrokerFailure&) {
      // Not a canonical writer id: some other file that only looks like one.
    }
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
        storage_.saveLedger(ledger);
      },
      std::move(stop));
}

}  // namespace zarvopr
