#include "service/ProcessInspector.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>

#include "service/ProcessStartTime.h"

namespace zarvopr {

namespace {

std::string procPath(pid_t pid, const char* entry) {
  return "/proc/" + std::to_string(pid) + "/" + entry;
}

ProcessInspector::FileStatus fromStat(const struct stat& info) {
  return {info.st_dev,  info.st_ino,         info.st_uid,
          info.st_mode, info.st_ctim.tv_sec, info.st_ctim.tv_nsec};
}

}  // namespace

std::optional<uint64_t> SystemProcessInspector::startTime(pid_t pid) const {
  return processStartTime(pid);
}

std::optional<std::filesystem::path> SystemProcessInspector::executablePath(pid_t pid) const {
  if (pid <= 0) return std::nullopt;
  std::array<char, 4096> target{};
  ssize_t n = ::readlink(procPath(pid, "exe").c_str(), target.data(), target.size());
  if (n <= 0 || size_t(n) >= target.size()) return std::nullopt;
  return std::filesystem::path(std::string(target.data(), size_t(n)));
}

std::optional<ProcessInspector::FileStatus> SystemProcessInspector::executableStatus(
    pid_t pid) const {
  struct stat info {};
  if (pid <= 0 || ::stat(procPath(pid, "exe").c_str(), &info) != 0) return std::nullopt;
  return fromStat(info);
}

std::optional<ProcessInspector::FileStatus> SystemProcessInspector::status(
    const std::filesystem::path& path) const {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
  return fromStat(info);
}

std::shared_ptr<const ProcessInspector> SystemProcessInspector::shared() {
  static const auto inspector = std::make_shared<const SystemProcessInspector>();
  return inspector;
}

}  // namespace zarvopr
