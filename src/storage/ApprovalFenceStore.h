#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "platform/Clock.h"
#include "storage/PrivateStorage.h"
#include "storage/SubmissionLedger.h"

namespace zarvopr {

// The gate in front of every ledger-recorded submission: each operation is one
// transaction under the ledger lock (load, repair, apply, save). These calls
// block for up to 2 s on the lock: run them with runBlocking().
class ApprovalFenceStore {
 public:
  ApprovalFenceStore(PrivateStorage storage, std::shared_ptr<const Clock> clock);

  void check(const std::string& stable, const std::string& legacy, std::stop_token stop = {}) const;
  void reserve(const std::string& stable, const std::string& legacy, const std::string& writer,
               std::stop_token stop = {}) const;
  void resolve(const std::string& stable, const std::string& legacy, bool approved,
               std::stop_token stop = {}) const;
  void finish(const std::string& stable, const std::string& legacy,
              SubmissionLedger::Outcome outcome, std::stop_token stop = {}) const;

  const PrivateStorage& storage() const { return storage_; }

 private:
  SubmissionLedger loadRepaired() const;

  PrivateStorage storage_;
  std::shared_ptr<const Clock> clock_;
};

}  // namespace zarvopr
