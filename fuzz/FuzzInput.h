#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace zarvopr::fuzzing {

inline std::string_view textOf(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Two inputs in one: the text up to the first newline, and the rest. Seed
// files keep the first part on their first line.
inline std::pair<std::string_view, std::string_view> splitFirstLine(std::string_view text) {
  auto end = text.find('\n');
  if (end == std::string_view::npos) return {text, {}};
  return {text.substr(0, end), text.substr(end + 1)};
}

// A fault the fuzzer must report even where the sanitizers see nothing.
[[noreturn]] inline void broken() { __builtin_trap(); }

}  // namespace zarvopr::fuzzing
