#pragma once

#include <string>
#include <vector>

namespace zarvopr::bench {

// What one run of an outside program cost: wall time and the CPU time of the
// child itself (user + system), in seconds.
struct ChildCost {
  double wallSeconds = 0;
  double cpuSeconds = 0;
  int exitStatus = -1;
};

// Runs `arguments` (looked up in PATH) with stdin from /dev/null and stdout and
// stderr to /dev/null, with `environment` added to the inherited one, and
// waits for it. Throws std::runtime_error when it cannot start.
ChildCost runChild(const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment = {});

}  // namespace zarvopr::bench
