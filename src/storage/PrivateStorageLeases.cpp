// The lease half of PrivateStorage: the ledger lock and the writer leases.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "storage/FileDescriptor.h"
#include "storage/PrivateFolder.h"
#include "storage/PrivateStorage.h"
#include "storage/StandardPath.h"
#include "storage/UUIDText.h"
#include "wire/Failure.h"

namespace zarvopr {
namespace fs = std::filesystem;
namespace {

constexpr std::chrono::milliseconds kRetryInterval{5};

[[noreturn]] void storageFailure() { fail(BrokerIssue::secureStorage); }

// The writer leases this process holds, one per root. The descriptors stay
// open until exit, which is what keeps each lease provably alive.
class Leases {
 public:
  static Leases& shared() {
    static Leases* const instance = new Leases;
    return *instance;
  }

  std::mutex mutex;
  std::map<std::string, std::pair<std::string, int>> held;  // guarded by mutex
};

enum class LockProbe { free, taken, missing, undecided };

// Opens a new file description, so a lease held by this very process also
// shows as taken.
LockProbe probe(const PrivateFolder& folder, const std::string& name) {
  FileDescriptor fd = folder.open(name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (!fd.valid()) return errno == ENOENT ? LockProbe::missing : LockProbe::undecided;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return LockProbe::taken;
  ::flock(fd.get(), LOCK_UN);
  return LockProbe::free;
}

FileDescriptor openLedgerLockFile(const PrivateFolder& folder) {
  FileDescriptor fd =
      folder.open(PrivateStorage::kLedgerLockFile, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (!fd.valid()) storageFailure();
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid() ||
      ::fchmod(fd.get(), 0600) != 0) {
    storageFailure();
  }
  return fd;
}

void acquire(int fd, const std::stop_token& stop, std::chrono::milliseconds patience) {
  auto deadline = std::chrono::steady_clock::now() + patience;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) storageFailure();
    if (stop.stop_requested()) throw Cancelled();
    if (std::chrono::steady_clock::now() >= deadline) storageFailure();
    std::this_thread::sleep_for(kRetryInterval);
  }
}

class HeldLock {
 public:
  explicit HeldLock(int fd) : fd_(fd) {}
  ~HeldLock() { ::flock(fd_, LOCK_UN); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int fd_;
};

std::string writerCandidate(const std::string& name) {
  const size_t prefix = std::char_traits<char>::length(PrivateStorage::kWriterPrefix);
  const size_t suffix = std::char_traits<char>::length(PrivateStorage::kWriterSuffix);
  if (name.size() <= prefix + suffix) return {};
  return name.substr(prefix, name.size() - prefix - suffix);
}

bool isWriterFileName(const std::string& name) {
  return name.starts_with(PrivateStorage::kWriterPrefix) &&
         name.ends_with(PrivateStorage::kWriterSuffix);
}

std::string writerFileName(const std::string& writerID) {
  return PrivateStorage::kWriterPrefix + writerID + PrivateStorage::kWriterSuffix;
}

}  // namespace

bool PrivateStorage::isOwnFileName(const std::string& name) {
  if (name == kPreferencesFile || name == kLedgerFile) return true;
  return isWriterFileName(name) && uuidtext::isCanonical(writerCandidate(name));
}

void PrivateStorage::withLedgerLock(const std::function<void()>& body, std::stop_token stop) const {
  FileDescriptor fd = openLedgerLockFile(PrivateFolder::prepare(root_));
  acquire(fd.get(), stop, patience_);
  HeldLock lock(fd.get());
  if (stop.stop_requested()) throw Cancelled();
  body();
}

std::string PrivateStorage::approvalWriterLease() const {
  // A root that is not absolute has no folder, so it can have no lease.
  if (!root_.is_absolute()) storageFailure();
  Leases& leases = Leases::shared();
  std::string key = standardizedPath(root_).string();
  std::lock_guard guard(leases.mutex);
  if (auto found = leases.held.find(key); found != leases.held.end()) return found->second.first;
  PrivateFolder folder = PrivateFolder::prepare(root_);
  folder.sweepTemporaries(isOwnFileName);
  std::string id = uuidtext::random();
  // The file only ever appears locked: a file that another process could
  // find unlocked, even for a moment, would be deleted as a dead writer's.
  FileDescriptor fd = folder.createLocked(writerFileName(id));
  leases.held.emplace(key, std::make_pair(id, fd.release()));
  return id;
}

fs::path PrivateStorage::writerLockURL(const std::string& writerID) const {
  if (!uuidtext::isCanonical(writerID)) storageFailure();
  return preparedRoot() / writerFileName(writerID);
}

bool PrivateStorage::isWriterAlive(const std::string& writerID) const {
  if (!uuidtext::isCanonical(writerID)) return false;
  std::optional<PrivateFolder> folder;
  try {
    folder.emplace(PrivateFolder::prepare(root_));
  } catch (const BrokerFailure&) {
    return false;
  }
  LockProbe state = probe(*folder, writerFileName(writerID));
  return state == LockProbe::taken || state == LockProbe::undecided;
}

std::vector<std::string> PrivateStorage::staleWriterIDs() const {
  std::optional<PrivateFolder> folder;
  try {
    folder.emplace(PrivateFolder::prepare(root_));
  } catch (const BrokerFailure&) {
    return {};
  }
  auto names = folder->names();
  if (!names) return {};
  std::vector<std::string> stale;
  for (const auto& name : *names) {
    if (!isWriterFileName(name)) continue;
    std::string candidate = writerCandidate(name);
    if (!uuidtext::isCanonical(candidate)) {
      stale.push_back(candidate);
      continue;
    }
    LockProbe state = probe(*folder, name);
    if (state == LockProbe::free || state == LockProbe::missing) stale.push_back(candidate);
  }
  return stale;
}

void PrivateStorage::removeStaleWriterFile(const std::string& writerID) const {
  if (!uuidtext::isCanonical(writerID)) return;
  try {
    PrivateFolder::prepare(root_).removeIfAbandoned(writerFileName(writerID));
  } catch (const BrokerFailure&) {
    // Nothing to clean up in a folder that cannot be used.
  }
}

}  // namespace zarvopr
