#pragma once

#include <sys/types.h>
#include <cstdint>

namespace zarvopr {

// The client process behind one connection, as the bus vouches for it. The
// start time (clock ticks since boot, field 22 of /proc/PID/stat) pins the pid
// against reuse when it is handed to polkit.
struct PeerProcess {
  pid_t pid = 0;
  uint64_t startTime = 0;
  uid_t uid = 0;
};

}  // namespace zarvopr
