#pragma once

#include <stdexcept>
#include <string>

namespace zarvopr::client {

// A failure the client explains in one line and exits non-zero for.
class ClientError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zarvopr::client
