#pragma once

#include <sys/types.h>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zarvopr {

// Start time of a process in clock ticks since boot (field 22 of
// /proc/PID/stat), which tells a pid apart from a later reuse of it.
// nullopt when the process is gone or the file is malformed.
std::optional<uint64_t> processStartTime(pid_t pid);

// The same from the text of a stat file. The command name (field 2) may hold
// spaces and parentheses, so fields are counted after the last ')'.
std::optional<uint64_t> startTimeFromStat(std::string_view stat);

}  // namespace zarvopr
