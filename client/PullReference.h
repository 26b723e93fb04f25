#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zarvopr::client {

// OWNER/REPO#N as typed on the command line.
struct PullReference {
  std::string repository;
  int64_t number = 0;

  // Throws ClientError when `text` is not of that form.
  static PullReference parse(std::string_view text);
  std::string display() const { return repository + "#" + std::to_string(number); }
};

}  // namespace zarvopr::client
