#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "storage/PrivateFolder.h"
#include "wire/RepositoryName.h"

namespace zarvopr {

class SubmissionLedger;

// The service's only place on disk: one private folder (mode 0700, owned by
// the real user) in the real home, plus the read-only folders of older
// installations. A plain value: it holds no open files; every operation opens
// and checks the folder once (PrivateFolder) and works through that. Every
// failure is BrokerFailure(secureStorage) unless stated otherwise.
class PrivateStorage {
 public:
  static constexpr const char* kPreferencesFile = "cli-preferences.json";
  static constexpr const char* kLedgerFile = "submission-ledger.json";
  static constexpr const char* kLedgerLockFile = "submission-ledger.lock";
  static constexpr const char* kWriterPrefix = "approval-writer-";
  static constexpr const char* kWriterSuffix = ".lock";
  static constexpr size_t kMaximumFileSize = PrivateFolder::kMaximumFileSize;
  static constexpr std::chrono::milliseconds kLedgerLockPatience{2000};

  // root = explicitRoot, or defaultRoot(home). The legacy folders and the
  // previous root come from the home; a home that is not absolute has none.
  // Touches no file.
  PrivateStorage(std::filesystem::path home, std::string applicationIdentifier,
                 std::optional<std::filesystem::path> explicitRoot = std::nullopt);

  // The one place that decides where the folder lives: home +
  // ".local/state/zarvopr-broker", the same for every process of the user
  // whatever its environment. Empty (every operation fails) when the home is
  // not absolute.
  static std::filesystem::path defaultRoot(const std::filesystem::path& home);
  // Where the folder lived before: home + "Library/Application Support/ZarvoPRBroker".
  static std::filesystem::path previousRoot(const std::filesystem::path& home);

  const std::filesystem::path& root() const { return root_; }
  // The previous root first, then the containers of older sandboxed installs.
  const std::vector<std::filesystem::path>& legacyDirectories() const { return legacy_; }

  // --- the folder and its JSON files ---
  std::filesystem::path preparedRoot() const;
  // The file's bytes, or nullopt when it does not exist. Refuses links,
  // non-regular files, files of another user and files over 8 MiB. `directory` defaults to the root
  // (a legacy folder is read with the same checks, without preparing it).
  std::optional<std::string> readPrivateFile(
      const std::string& name, const std::optional<std::filesystem::path>& directory = {}) const;
  // Atomic replace (temp file, fsync, rename), mode 0600, backup exclusion.
  // Removes first what killed writers left of the folder's own files.
  void writePrivateFile(const std::string& name, const std::string& bytes) const;

  // --- followed repositories ---
  // Fails with secureStorage or repositoryInput. Without a file of its own,
  // the root takes over the previous root's file once (never changing it),
  // unless another process has written one meanwhile.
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
  // Deletes the writer file of `writerID` unless its lease is held; a text
  // that is not a writer id, or any other failure, deletes nothing.
  void removeStaleWriterFile(const std::string& writerID) const;

  // --- ledger file (callers hold the ledger lock) ---
  SubmissionLedger loadLedger() const;
  void saveLedger(const SubmissionLedger& ledger) const;

 private:
  // The names of the folder's own files, whose temporaries a write may sweep.
  static bool isOwnFileName(const std::string& name);

  std::filesystem::path root_;
  std::optional<std::filesystem::path> previous_;
  std::vector<std::filesystem::path> legacy_;
  std::chrono::milliseconds patience_ = kLedgerLockPatience;
};

}  // namespace zarvopr
