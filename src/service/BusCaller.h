#pragma once

#include <sys/types.h>
#include <filesystem>
#include <optional>
#include <string>

struct sd_bus_message;

namespace zarvopr {

// Who sent a method call, as far as the bus vouches for it. The effective uid
// must come from the bus itself; the executable is read from /proc for the
// pid the bus reports.
struct BusCaller {
  std::string uniqueName;
  uid_t effectiveUser = 0;
  pid_t pid = 0;
  std::filesystem::path executable;

  // nullopt when the bus cannot tell (the caller is then refused).
  static std::optional<BusCaller> of(sd_bus_message* message);
};

}  // namespace zarvopr
