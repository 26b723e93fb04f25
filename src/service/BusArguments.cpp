#include "service/BusArguments.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace zarvopr {

namespace {

// The reading of one argument: its bytes, or nullopt when it breaks its bound
// or cannot be read.
std::optional<size_t> measured(sd_bus_message* m, std::string_view type,
                               const ArgumentBound& bound) {
  if (type == "s") {
    const char* text = nullptr;
    if (sd_bus_message_read_basic(m, 's', &text) <= 0) return std::nullopt;
    // sd-bus has checked the string where it lies: measuring it copies nothing.
    size_t size = std::strlen(text);
    if (size > bound.maxBytes) return std::nullopt;
    return size;
  }
  if (type == "ay") {
    const void* bytes = nullptr;
    size_t size = 0;
    if (sd_bus_message_read_array(m, 'y', &bytes, &size) < 0 || size > bound.maxBytes) {
      return std::nullopt;
    }
    return size;
  }
  if (type == "as") {
    if (sd_bus_message_enter_container(m, 'a', "s") <= 0) return std::nullopt;
    size_t total = 0;
    for (size_t entries = 0;; ++entries) {
      const char* text = nullptr;
      int r = sd_bus_message_read_basic(m, 's', &text);
      if (r < 0) return std::nullopt;
      if (r == 0) break;
      size_t size = std::strlen(text);
      if (entries == bound.maxEntries || size > bound.maxBytes) return std::nullopt;
      total += size;
    }
    if (sd_bus_message_exit_container(m) < 0) return std::nullopt;
    return total;
  }
  if (type == "x") {
    int64_t number = 0;
    if (sd_bus_message_read_basic(m, 'x', &number) <= 0) return std::nullopt;
    return sizeof number;
  }
  if (type == "b") {
    int flag = 0;
    if (sd_bus_message_read_basic(m, 'b', &flag) <= 0) return std::nullopt;
    return sizeof flag;
  }
  return std::nullopt;
}

}  // namespace

BusArguments::Checked BusArguments::check(sd_bus_message* message, std::string_view signature,
                                          std::span<const ArgumentBound> bounds) {
  Checked checked;
  size_t index = 0;
  while (!signature.empty() && !checked.refused) {
    size_t length = signature.front() == 'a' ? 2 : 1;
    const ArgumentBound bound = index < bounds.size() ? bounds[index] : ArgumentBound{};
    if (auto bytes = measured(message, signature.substr(0, length), bound)) {
      checked.bytes += *bytes;
    } else {
      checked.refused = bound.issue;
    }
    signature.remove_prefix(std::min(length, signature.size()));
    ++index;
  }
  sd_bus_message_rewind(message, 1);
  return checked;
}

}  // namespace zarvopr
