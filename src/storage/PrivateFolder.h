#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "storage/FileDescriptor.h"

namespace zarvopr {

// One private folder, checked once and then reached only through its open
// descriptor: every later open, rename, link, removal and sync of the same
// operation stays in the folder that was checked, even if its path is swapped
// for a link meanwhile. Every failure is BrokerFailure(secureStorage).
//
// Files are written through a temporary ".NAME.UUID.tmp" that its writer
// locks (flock) before anything else; a temporary nobody locks belongs to a
// writer that died, and any later write removes it.
class PrivateFolder {
 public:
  static constexpr size_t kMaximumFileSize = 8388608;

  // Creates the folder and its missing parents (mode 0700), opens it without
  // following a link, requires a directory owned by the real user and sets its
  // mode to 0700. REQUIRES: `root` is absolute (a relative one fails).
  static PrivateFolder prepare(const std::filesystem::path& root);
  // A folder that is only read (a legacy one); nullopt when it does not exist.
  static std::optional<PrivateFolder> openForReading(const std::filesystem::path& folder);

  // The file's bytes, or nullopt when it does not exist. Refuses links,
  // non-regular files, files of another user and files over 8 MiB.
  std::optional<std::string> read(const std::string& name) const;
  // Atomic replace (locked temporary, fsync, rename, folder sync), mode 0600,
  // backup exclusion.
  void replace(const std::string& name, const std::string& bytes) const;
  // As replace, but only where `name` does not exist yet; false when it does.
  bool create(const std::string& name, const std::string& bytes) const;
  // A new empty file `name` (mode 0600) that appears already locked by the
  // returned descriptor, so no other process ever sees it unlocked. Fails when
  // the name exists.
  FileDescriptor createLocked(const std::string& name) const;

  // openat relative to the folder; an invalid descriptor on failure (errno set).
  FileDescriptor open(const std::string& name, int flags, mode_t mode = 0) const;
  // Removes `name` when it is a regular file of the real user that nobody
  // holds a lock on, checked while holding that lock; false otherwise.
  bool removeIfAbandoned(const std::string& name) const;
  // The names in the folder; nullopt when it cannot be listed.
  std::optional<std::vector<std::string>> names() const;
  // Removes the abandoned temporaries whose target `isOwnName` accepts.
  void sweepTemporaries(const std::function<bool(const std::string&)>& isOwnName) const;

 private:
  explicit PrivateFolder(FileDescriptor fd) : fd_(std::move(fd)) {}
  FileDescriptor publish(const std::string& name, const std::string& bytes, bool replace) const;

  FileDescriptor fd_;
};

}  // namespace zarvopr
