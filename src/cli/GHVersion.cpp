#include "cli/GHVersion.h"

#include <charconv>

namespace zarvopr {
namespace {

constexpr std::string_view kPrefix = "gh version ";
constexpr std::size_t kMostWordBytes = 64;
constexpr std::size_t kMostDigits = 6;

// One number of the release, and what follows it.
std::optional<int> number(std::string_view& text) {
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits > kMostDigits) return std::nullopt;
  int value = 0;
  std::from_chars(text.data(), text.data() + digits, value);
  text.remove_prefix(digits);
  return value;
}

bool isPrintableWord(std::string_view word) {
  if (word.empty() || word.size() > kMostWordBytes) return false;
  for (char c : word) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

}  // namespace

std::string GHVersion::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::optional<GHVersion> GHVersion::parse(std::string_view text) {
  auto major = number(text);
  if (!major || !text.starts_with('.')) return std::nullopt;
  text.remove_prefix(1);
  auto minor = number(text);
  if (!minor || !text.starts_with('.')) return std::nullopt;
  text.remove_prefix(1);
  auto patch = number(text);
  if (!patch || !(text.empty() || text.front() == '-' || text.front() == '+')) return std::nullopt;
  return GHVersion{*major, *minor, *patch};
}

std::optional<std::string> GHVersion::announced(std::string_view output) {
  auto line = output.substr(0, output.find('\n'));
  if (!line.starts_with(kPrefix)) return std::nullopt;
  line.remove_prefix(kPrefix.size());
  auto word = line.substr(0, line.find(' '));
  if (word.ends_with('\r')) word.remove_suffix(1);
  if (!isPrintableWord(word)) return std::nullopt;
  return std::string(word);
}

}  // namespace zarvopr
