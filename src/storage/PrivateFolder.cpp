#include "storage/PrivateFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "storage/UUIDText.h"
#include "wire/Failure.h"

namespace zarvopr {
namespace fs = std::filesystem;
namespace {

constexpr const char* kBackupAttribute = "user.xdg.robots.backup";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr int kReadAttempts = 8;
constexpr int kCreateAttempts = 8;
// "." + UUID + ".tmp" after the target name.
constexpr size_t kTemporaryTail = 1 + 36 + kTemporarySuffix.size();

[[noreturn]] void storageFailure() { fail(BrokerIssue::secureStorage); }

// Creates every missing component with 0700 so no intermediate folder is ever
// readable by others, not even for a moment.
void createFolders(const fs::path& path) {
  fs::path partial;
  for (const auto& part : path) {
    partial /= part;
    if (part.empty() || partial == partial.root_path()) continue;
    if (::mkdir(partial.c_str(), kFolderMode) != 0 && errno != EEXIST) storageFailure();
  }
}

bool isAcceptableFile(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_uid == ::getuid() && info.st_size >= 0 &&
         static_cast<size_t>(info.st_size) <= PrivateFolder::kMaximumFileSize;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in the folder is still the file open as `fd`.
bool stillNamed(int folder, const std::string& name, int fd) {
  struct stat named {};
  struct stat opened {};
  return ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(fd, &opened) == 0 && sameFile(named, opened);
}

std::string readAll(int fd) {
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) storageFailure();
    if (count == 0) return bytes;
    bytes.append(buffer, static_cast<size_t>(count));
    // The file may have grown since fstat.
    if (bytes.size() > PrivateFolder::kMaximumFileSize) storageFailure();
  }
}

void writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t count = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) storageFailure();
    done += static_cast<size_t>(count);
  }
}

// A file system without user extended attributes has no backup flag to set.
void excludeFromBackup(int fd) {
  if (::fsetxattr(fd, kBackupAttribute, "false", 5, 0) == 0) return;
  if (errno == ENOTSUP) return;
  if (errno == EOPNOTSUPP) return;
  storageFailure();
}

// The target of a temporary's name, or nullopt for any other name.
std::optional<std::string> temporaryTarget(const std::string& name) {
  if (name.size() <= 1 + kTemporaryTail || name[0] != '.' || !name.ends_with(kTemporarySuffix)) {
    return std::nullopt;
  }
  size_t dot = name.size() - kTemporaryTail;
  if (name[dot] != '.' || !uuidtext::isCanonical(name.substr(dot + 1, 36))) return std::nullopt;
  return name.substr(1, dot - 1);
}

// A new temporary for `target`, locked by its descriptor, and removed again
// unless it is published.
class Temporary {
 public:
  Temporary(int folder, const std::string& target) : folder_(folder) {
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
      name_ = "." + target + "." + uuidtext::random() + std::string(kTemporarySuffix);
      fd_.reset(::openat(folder_, name_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         kFileMode));
      if (!fd_.valid()) storageFailure();
      // A sweeper may have found the file unlocked and removed it; only a
      // file that is locked and still named is ours to use.
      if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0 && stillNamed(folder_, name_, fd_.get())) {
        return;
      }
      discard();
    }
    storageFailure();
  }
  ~Temporary() { discard(); }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;

  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }
  // The name has moved to its target; the (still locked) descriptor goes too.
  FileDescriptor published() {
    name_.clear();
    return std::move(fd_);
  }

 private:
  void discard() {
    if (fd_.valid() && !name_.empty() && stillNamed(folder_, name_, fd_.get())) {
      ::unlinkat(folder_, name_.c_str(), 0);
    }
    fd_.reset();
  }

  int folder_;
  std::string name_;
  FileDescriptor fd_;
};

}  // namespace

PrivateFolder PrivateFolder::prepare(const fs::path& root) {
  if (!root.is_absolute()) storageFailure();
  createFolders(root);
  FileDescriptor fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0) storageFailure();
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) storageFailure();
  if ((info.st_mode & 07777) != kFolderMode && ::fchmod(fd.get(), kFolderMode) != 0) {
    storageFailure();
  }
  return PrivateFolder(std::move(fd));
}

std::optional<PrivateFolder> PrivateFolder::openForReading(const fs::path& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::nullopt;
    storageFailure();
  }
  return PrivateFolder(std::move(fd));
}

std::optional<std::string> PrivateFolder::read(const std::string& name) const {
  // A writer of another process may rename a new file into place between
  // fstatat and open; that is a fresh document to read, not an attack.
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    struct stat named {};
    if (::fstatat(fd_.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return std::nullopt;
      storageFailure();
    }
    if (!isAcceptableFile(named)) storageFailure();
    // O_NONBLOCK keeps a FIFO swapped in after fstatat from stalling the open.
    FileDescriptor fd(open(name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat opened {};
    if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || !isAcceptableFile(opened)) {
      storageFailure();
    }
    if (sameFile(named, opened)) return readAll(fd.get());
  }
  storageFailure();
}

void PrivateFolder::replace(const std::string& name, const std::string& bytes) const {
  publish(name, bytes, true);
}

bool PrivateFolder::create(const std::string& name, const std::string& bytes) const {
  return publish(name, bytes, false).valid();
}

FileDescriptor PrivateFolder::createLocked(const std::string& name) const {
  FileDescriptor fd = publish(name, {}, false);
  if (!fd.valid()) storageFailure();
  return fd;
}

FileDescriptor PrivateFolder::publish(const std::string& name, const std::string& bytes,
                                      bool replace) const {
  // Never leave behind a file that the next read would refuse.
  if (bytes.size() > kMaximumFileSize) storageFailure();
  Temporary temporary(fd_.get(), name);
  if (::fchmod(temporary.fd(), kFileMode) != 0) storageFailure();
  writeAll(temporary.fd(), bytes);
  excludeFromBackup(temporary.fd());
  if (::fsync(temporary.fd()) != 0) storageFailure();
  const char* from = temporary.name().c_str();
  if (replace) {
    if (::renameat(fd_.get(), from, fd_.get(), name.c_str()) != 0) storageFailure();
  } else {
    if (::linkat(fd_.get(), from, fd_.get(), name.c_str(), 0) != 0) {
      if (errno == EEXIST) return {};
      storageFailure();
    }
    // The temporary is gone on every way out; the link is what counts.
    if (::unlinkat(fd_.get(), from, 0) != 0) storageFailure();
  }
  FileDescriptor published = temporary.published();
  if (::fsync(fd_.get()) != 0) storageFailure();
  return published;
}

FileDescriptor PrivateFolder::open(const std::string& name, int flags, mode_t mode) const {
  return FileDescriptor(::openat(fd_.get(), name.c_str(), flags, mode));
}

bool PrivateFolder::removeIfAbandoned(const std::string& name) const {
  FileDescriptor fd(open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!fd.valid() || ::fstat(fd.get(), &info) != 0) return false;
  if (!S_ISREG(info.st_mode) || info.st_uid != ::getuid()) return false;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  // Under the lock: the name still belongs to the file that was found free.
  if (!stillNamed(fd_.get(), name, fd.get())) return false;
  return ::unlinkat(fd_.get(), name.c_str(), 0) == 0;
}

std::optional<std::vector<std::string>> PrivateFolder::names() const {
  // A description of its own, so listing never moves another reader's position.
  FileDescriptor listing(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* directory = listing.valid() ? ::fdopendir(listing.get()) : nullptr;
  if (directory == nullptr) return std::nullopt;
  listing.release();
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(directory)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  bool failed = errno != 0;
  ::closedir(directory);
  if (failed) return std::nullopt;
  return names;
}

void PrivateFolder::sweepTemporaries(
    const std::function<bool(const std::string&)>& isOwnName) const {
  auto listed = names();
  if (!listed) return;
  for (const auto& name : *listed) {
    auto target = temporaryTarget(name);
    if (target && isOwnName(*target)) removeIfAbandoned(name);
  }
}

}  // namespace zarvopr
