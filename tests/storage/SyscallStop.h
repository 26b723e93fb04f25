#pragma once

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zarvopr::testing {

// One system call a traced child is about to make.
struct SyscallEntry {
  pid_t pid;
  uint64_t number;
  std::array<uint64_t, 6> arguments;

  // The NUL-terminated text argument `index` points to in the child.
  std::string text(size_t index) const;
};

// Calls worth stopping at, whatever form the C library chose.
bool isRename(const SyscallEntry& entry);
bool isFlock(const SyscallEntry& entry);
// An open that may create a file whose name ends in `suffix`.
bool createsFileEndingIn(const SyscallEntry& entry, const std::string& suffix);

// Holds a child at the entry of a chosen system call, as a debugger would,
// so that a test can act in the window between two of its calls. Attaches at
// construction (the child should be waiting, for example for a line on its
// stdin); lets the child go on untraced at detach() or destruction.
class SyscallStop {
 public:
  // Throws std::runtime_error when tracing is not allowed here.
  explicit SyscallStop(pid_t pid);
  // As the constructor, but nullptr where tracing is not allowed.
  static std::unique_ptr<SyscallStop> tryAttach(pid_t pid);
  ~SyscallStop();
  SyscallStop(const SyscallStop&) = delete;
  SyscallStop& operator=(const SyscallStop&) = delete;

  // Runs the child until it enters a call that `matches` and leaves it
  // stopped there; false when the child ended first.
  bool runUntil(const std::function<bool(const SyscallEntry&)>& matches);
  void detach();

 private:
  pid_t pid_;
  bool attached_ = false;
};

}  // namespace zarvopr::testing
