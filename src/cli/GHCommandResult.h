#pragma once

#include <string>

namespace zarvopr {

// The outcome of a gh child that ran to its end (whatever its exit status).
struct GHCommandResult {
  int status = -1;  // exit code; -1 when no child was started
  std::string output;
  std::string error;
};

}  // namespace zarvopr
