#include "PullReference.h"

#include <charconv>

#include "ClientError.h"

namespace zarvopr::client {

PullReference PullReference::parse(std::string_view text) {
  size_t hash = text.rfind('#');
  size_t slash = text.find('/');
  if (hash == std::string_view::npos || slash == std::string_view::npos || slash == 0 ||
      slash + 1 >= hash) {
    throw ClientError("expected OWNER/REPO#NUMBER, got " + std::string(text));
  }
  std::string_view digits = text.substr(hash + 1);
  int64_t number = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size() ||
      number <= 0) {
    throw ClientError("expected a pull request number after #, got " + std::string(text));
  }
  return {std::string(text.substr(0, hash)), number};
}

}  // namespace zarvopr::client
