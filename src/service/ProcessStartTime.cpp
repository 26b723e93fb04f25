#include "service/ProcessStartTime.h"

#include <charconv>
#include <fstream>
#include <iterator>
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

std::optional<uint64_t> processStartTime(pid_t pid) {
  if (pid <= 0) return std::nullopt;
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  if (!file) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  return startTimeFromStat(text);
}

}  // namespace zarvopr
