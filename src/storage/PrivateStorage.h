#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "wire/RepositoryName.h"

namespace zarvopr {

class SubmissionLedger;

// The service's only place on disk: one private folder (mode 0700, owned by
// the real user) in the real home, plus the read-only folders of older
// installations. A plain value: it holds no open files; every operation goes
// to the file system. Every failure is BrokerFailure(secureStorage) unless
// stated otherwise.
class PrivateStorage {
 public:
  static constexpr const char* kPreferencesFile = "cli-preferences.json";
  static constexpr const char* kLedgerFile = "submission-ledger.json";
  static constexpr const char* kLedgerLockFile = "submission-ledger.lock";
  static constexpr const char* kWriterPrefix = "approval-writer-";
  static constexpr const char* kWriterSuffix = ".lock";
  static constexpr size_t kMaximumFileSize = 8388608;
  static constexpr std::chrono::milliseconds kLedgerLockPatience{2000};

  // root = explicitRoot, or home + "Library/Application Support/ZarvoPRBroker".
  // Touches no file.
  PrivateStorage(std::filesystem::path home, std::string applicationIdentifier,
                 std::optional<std::filesystem::path> explicitRoot = std::nullopt);

  const std::filesystem::path& root() const { return root_; }
  const std::vector<std::filesystem::path>& legacyDirectories() const { return legacy_; }

  // --- the folder and its JSON files ---
  std::filesystem::path preparedRoot() const;
  // The file's bytes, or nullopt when it does not exist. Refuses links,
  // non-regular files and files over 8 MiB. `directory` defaults to the root
  // (a legacy folder is read with the same checks, without preparing it).
  std::optional<std::string> readPrivateFile(
      const std::string& name, const std::optional<std::filesystem::path>& directory = {}) const;
  // Atomic replace (temp file, fsync, rename), mode 0600, backup exclusion.
  void writePrivateFile(const std::string& name, const std::string& bytes) const;

  // --- followed repositories ---
  // Fails with secureStorage or repositoryInput.
  std::vector<RepositoryName> loadRepositories() const;
  void saveRepositories(const std::vector<RepositoryName>& repositories) const;

  // --- leases ---
  // Runs `body` under the cross-process ledger lock (waits up to 2 s).
  // Throws Cancelled when `stop` is requested while waiting or right after.
  // Not reentrant: `body` must not take the lock again.
  void withLedgerLock(const std::function<void()>& body, std::stop_token stop = {}) const;
  // How long withLedgerLock waits for another holder; tests shorten it.
  void setLedgerLockPatience(std::chrono::milliseconds patience) { patience_ = patience; }
  // This process's writer id for this root; created on first use, held until exit.
  // Safe to call from any thread.
  std::string approvalWriterLease() const;
  std::filesystem::path writerLockURL(const std::string& writerID) const;
  bool isWriterAlive(const std::string& writerID) const;
  std::vector<std::string> staleWriterIDs() const;

  // --- ledger file (callers hold the ledger lock) ---
  SubmissionLedger loadLedger() const;
  void saveLedger(const SubmissionLedger& ledger) const;

 private:
  std::filesystem::path root_;
  std::vector<std::filesystem::path> legacy_;
  std::chrono::milliseconds patience_ = kLedgerLockPatience;
};

}  // namespace zarvopr
