#include "storage/PrivateStorage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>

#include "storage/FileDescriptor.h"
#include "storage/StandardPath.h"
#include "storage/SubmissionLedger.h"
#include "storage/UUIDText.h"
#include "wire/Failure.h"

namespace zarvopr {
namespace fs = std::filesystem;
namespace {

constexpr const char* kFolderName = "ZarvoPRBroker";
constexpr const char* kBackupAttribute = "user.xdg.robots.backup";
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr int kReadAttempts = 8;

[[noreturn]] void storageFailure() { fail(BrokerIssue::secureStorage); }

std::vector<fs::path> legacyFolders(const fs::path& home, const std::string& identifier) {
  if (identifier.empty()) return {};
  std::vector<std::string> identifiers{identifier};
  if (identifier == "com.brovik.ghZarvo") identifiers.emplace_back("com.example.ZarvoPR");
  std::vector<fs::path> folders;
  for (const auto& id : identifiers) {
    for (const auto& container : {id + ".Quillfen", id}) {
      folders.push_back(home / "Library/Containers" / container /
                        "Data/Library/Application Support" / kFolderName);
    }
  }
  return folders;
}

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

bool isSmallRegularFile(const struct stat& info) {
  return S_ISREG(info.st_mode) && info.st_size >= 0 &&
         static_cast<size_t>(info.st_size) <= PrivateStorage::kMaximumFileSize;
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
    if (bytes.size() > PrivateStorage::kMaximumFileSize) storageFailure();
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

void syncFolder(const fs::path& folder) {
  FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid() || ::fsync(fd.get()) != 0) storageFailure();
}

// Removes the temporary file unless it has been renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(fs::path path) : path_(std::move(path)) {}
  ~TemporaryFile() {
    if (!committed_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const fs::path& path() const { return path_; }
  void commit() { committed_ = true; }

 private:
  fs::path path_;
  bool committed_ = false;
};

boost::json::value parseDocument(const std::string& bytes) {
  boost::system::error_code error;
  boost::json::value value = boost::json::parse(bytes, error);
  if (error || !value.is_object()) storageFailure();
  return value;
}

std::vector<std::string> storedRepositories(const boost::json::value& document) {
  const auto* list = document.as_object().if_contains("repositories");
  if (list == nullptr || !list->is_array()) storageFailure();
  std::vector<std::string> names;
  for (const auto& item : list->as_array()) {
    if (!item.is_string()) storageFailure();
    names.emplace_back(item.as_string());
  }
  return names;
}

}  // namespace

PrivateStorage::PrivateStorage(fs::path home, std::string applicationIdentifier,
                               std::optional<fs::path> explicitRoot)
    : root_(explicitRoot ? *explicitRoot : home / "Library/Application Support" / kFolderName),
      legacy_(legacyFolders(home, applicationIdentifier)) {}

fs::path PrivateStorage::preparedRoot() const {
  createFolders(root_);
  struct stat info {};
  if (::lstat(root_.c_str(), &info) != 0) storageFailure();
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid()) storageFailure();
  if ((info.st_mode & 07777) != kFolderMode && ::chmod(root_.c_str(), kFolderMode) != 0) {
    storageFailure();
  }
  return root_;
}

std::optional<std::string> PrivateStorage::readPrivateFile(
    const std::string& name, const std::optional<fs::path>& directory) const {
  fs::path path = (directory ? *directory : preparedRoot()) / name;
  // A writer of another process may rename a new file into place between
  // lstat and open; that is a fresh document to read, not an attack.
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    struct stat named {};
    if (::lstat(path.c_str(), &named) != 0) {
      if (errno == ENOENT) return std::nullopt;
      storageFailure();
    }
    if (!isSmallRegularFile(named)) storageFailure();
    // O_NONBLOCK keeps a FIFO swapped in after lstat from stalling the open.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    struct stat opened {};
    if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || !isSmallRegularFile(opened)) {
      storageFailure();
    }
    if (opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) return readAll(fd.get());
  }
  storageFailure();
}

void PrivateStorage::writePrivateFile(const std::string& name, const std::string& bytes) const {
  // Never leave behind a file that the next read would refuse.
  if (bytes.size() > kMaximumFileSize) storageFailure();
  fs::path folder = preparedRoot();
  TemporaryFile temporary(folder / ("." + name + "." + uuidtext::random() + ".tmp"));
  FileDescriptor fd(::open(temporary.path().c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode));
  if (!fd.valid()) storageFailure();
  if (::fchmod(fd.get(), kFileMode) != 0) storageFailure();
  writeAll(fd.get(), bytes);
  excludeFromBackup(fd.get());
  if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) storageFailure();
  if (::rename(temporary.path().c_str(), (folder / name).c_str()) != 0) storageFailure();
  temporary.commit();
  syncFolder(folder);
}

std::vector<RepositoryName> PrivateStorage::loadRepositories() const {
  auto bytes = readPrivateFile(kPreferencesFile);
  if (!bytes) return {};
  auto names = storedRepositories(parseDocument(*bytes));
  if (names.empty()) return {};
  return canonicalRepositoryList(names);
}

void PrivateStorage::saveRepositories(const std::vector<RepositoryName>& repositories) const {
  boost::json::array list;
  for (const auto& repository : repositories) list.emplace_back(repository.value());
  writePrivateFile(kPreferencesFile,
                   boost::json::serialize(boost::json::object{{"repositories", std::move(list)}}));
}

SubmissionLedger PrivateStorage::loadLedger() const {
  fs::path root = preparedRoot();
  SubmissionLedger ledger;
  if (auto bytes = readPrivateFile(kLedgerFile)) {
    ledger = SubmissionLedger::fromJson(parseDocument(*bytes));
  }
  fs::path ownRoot = standardizedPath(root);
  for (const auto& folder : legacy_) {
    if (standardizedPath(folder) == ownRoot) continue;
    if (auto bytes = readPrivateFile(kLedgerFile, folder)) {
      ledger.mergeLegacy(SubmissionLedger::fromJson(parseDocument(*bytes)).entries);
    }
  }
  return ledger;
}

void PrivateStorage::saveLedger(const SubmissionLedger& ledger) const {
  writePrivateFile(kLedgerFile, boost::json::serialize(ledger.toJson()));
}

}  // namespace zarvopr
