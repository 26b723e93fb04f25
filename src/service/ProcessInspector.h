#pragma once

#include <sys/types.h>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

namespace zarvopr {

// What admission reads of the running system: a process's start time and
// executable, and the files on a trusted client's path. A seam, so that
// admission's rules can be tested on a made-up system.
class ProcessInspector {
 public:
  struct FileStatus {
    dev_t device = 0;
    ino_t inode = 0;
    uid_t owner = 0;
    mode_t mode = 0;
    // Status change time: an overwrite in place moves it, and nothing but
    // the kernel sets it.
    int64_t changedSeconds = 0;
    int64_t changedNanoseconds = 0;

    bool sameFile(const FileStatus& other) const {
      return device == other.device && inode == other.inode;
    }
    bool unchanged(const FileStatus& other) const {
      return sameFile(other) && changedSeconds == other.changedSeconds &&
             changedNanoseconds == other.changedNanoseconds;
    }
  };

  virtual ~ProcessInspector() = default;

  // Clock ticks since boot (see ProcessStartTime.h); nullopt when it is gone.
  virtual std::optional<uint64_t> startTime(pid_t pid) const = 0;
  // The path the kernel reports for the process's executable, and the file
  // it runs (followed from /proc, so a replaced or deleted path still shows
  // the file the process started from).
  virtual std::optional<std::filesystem::path> executablePath(pid_t pid) const = 0;
  virtual std::optional<FileStatus> executableStatus(pid_t pid) const = 0;
  // The status of `path` itself, links not followed.
  virtual std::optional<FileStatus> status(const std::filesystem::path& path) const = 0;
};

// The running system, through /proc and lstat.
class SystemProcessInspector final : public ProcessInspector {
 public:
  std::optional<uint64_t> startTime(pid_t pid) const override;
  std::optional<std::filesystem::path> executablePath(pid_t pid) const override;
  std::optional<FileStatus> executableStatus(pid_t pid) const override;
  std::optional<FileStatus> status(const std::filesystem::path& path) const override;

  static std::shared_ptr<const ProcessInspector> shared();
};

}  // namespace zarvopr
