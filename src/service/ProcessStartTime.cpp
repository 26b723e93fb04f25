#include "service/ProcessStartTime.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <string>

namespace zarvopr {

namespace {
// Fields after the command name start with field 3 (state).
constexpr int kFirstFieldAfterName = 3;
constexpr int kStartTimeField = 22;
}  // namespace

std::optional<uint64_t> startTimeFromStat(std::string_view stat) {
  size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat.substr(close + 1);
  int field = kFirstFieldAfterName - 1;
  size_t position = 0;
  while (position < rest.size()) {
    while (position < rest.size() && rest[position] == ' ') ++position;
    size_t end = rest.find(' ', position);
    if (end == std::string_view::npos) end = rest.size();
    if (end == position) break;
    ++field;
    std::string_view token = rest.substr(position, end - position);
    if (field == kStartTimeField) {
      uint64_t value = 0;
      auto [last, error] = std::from_chars(token.data(), token.data() + token.size(), value);
      if (error != std::errc() || last != token.data() + token.size()) return std::nullopt;
      return value;
    }
    position = end;
  }
  return std::nullopt;
}

// Read at every call of a client: one open and one read, no stream.
std::optional<uint64_t> processStartTime(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  int fd = ::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // The command name is at most 15 bytes: the fields fit many times over.
  std::array<char, 4096> text{};
  ssize_t n = ::read(fd, text.data(), text.size());
  ::close(fd);
  if (n <= 0) return std::nullopt;
  return startTimeFromStat(std::string_view(text.data(), size_t(n)));
}

}  // namespace zarvopr
