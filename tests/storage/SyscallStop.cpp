#include "SyscallStop.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace zarvopr::testing {
namespace {

constexpr int kSyscallStop = SIGTRAP | 0x80;

int waitForStop(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  return status;
}

}  // namespace

std::string SyscallEntry::text(size_t index) const {
  std::string bytes(4096, '\0');
  iovec local{bytes.data(), bytes.size()};
  iovec remote{reinterpret_cast<void*>(arguments.at(index)), bytes.size()};
  ssize_t count = ::process_vm_readv(pid, &local, 1, &remote, 1, 0);
  bytes.resize(count > 0 ? static_cast<size_t>(count) : 0);
  return bytes.substr(0, bytes.find('\0'));
}

bool isRename(const SyscallEntry& entry) {
#ifdef SYS_rename
  if (entry.number == SYS_rename) return true;
#endif
  return entry.number == SYS_renameat || entry.number == SYS_renameat2;
}

bool isFlock(const SyscallEntry& entry) { return entry.number == SYS_flock; }

bool createsFileEndingIn(const SyscallEntry& entry, const std::string& suffix) {
  auto creates = [&](size_t path, size_t flags) {
    return (entry.arguments.at(flags) & O_CREAT) != 0 && entry.text(path).ends_with(suffix);
  };
#ifdef SYS_open
  if (entry.number == SYS_open) return creates(0, 1);
#endif
  return entry.number == SYS_openat && creates(1, 2);
}

SyscallStop::SyscallStop(pid_t pid) : pid_(pid) {
  if (::ptrace(PTRACE_SEIZE, pid_, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
    throw std::runtime_error(std::string("ptrace: ") + std::strerror(errno));
  }
  attached_ = true;
  if (::ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr) != 0) {
    throw std::runtime_error("PTRACE_INTERRUPT failed");
  }
  int status = waitForStop(pid_);
  if (!WIFSTOPPED(status)) throw std::runtime_error("the child ended before it was traced");
}

SyscallStop::~SyscallStop() { detach(); }

std::unique_ptr<SyscallStop> SyscallStop::tryAttach(pid_t pid) {
  try {
    return std::make_unique<SyscallStop>(pid);
  } catch (const std::runtime_error&) {
    return nullptr;
  }
}

bool SyscallStop::runUntil(const std::function<bool(const SyscallEntry&)>& matches) {
  int signal = 0;
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, pid_, nullptr, signal) != 0) return false;
    signal = 0;
    int status = waitForStop(pid_);
    if (!WIFSTOPPED(status)) {
      attached_ = false;
      return false;
    }
    if (WSTOPSIG(status) != kSyscallStop) {
      // A signal for the child goes on to it; the tracer's own stops do not.
      if ((status >> 16) == 0) signal = WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid_, sizeof info, &info) <= 0) return false;
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
    SyscallEntry entry{pid_, info.entry.nr, {}};
    for (size_t i = 0; i < entry.arguments.size(); ++i) entry.arguments[i] = info.entry.args[i];
    if (matches(entry)) return true;
  }
}

void SyscallStop::detach() {
  if (attached_) ::ptrace(PTRACE_DETACH, pid_, nullptr, nullptr);
  attached_ = false;
}

}  // namespace zarvopr::testing
