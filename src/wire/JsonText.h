#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "wire/Date.h"

namespace zarvopr::json {

// Appends compact JSON text to one buffer, byte for byte what serialize()
// writes for the same tree, without building the tree. The caller keeps the
// nesting right; separators are placed here.
class JsonText {
 public:
  explicit JsonText(size_t expectedBytes = 0) { text_.reserve(expectedBytes); }

  void beginObject() { open('{'); }
  void endObject() { close('}'); }
  void beginArray() { open('['); }
  void endArray() { close(']'); }
  // The next value's key.
  void key(std::string_view name);

  void string(std::string_view value);
  void integer(int64_t value);
  void boolean(bool value);
  // Throws BrokerFailure(transportUnavailable) for a non-finite date.
  void date(Date value);

  size_t size() const { return text_.size(); }
  std::string take() { return std::move(text_); }

 private:
  void open(char bracket);
  void close(char bracket);
  void separate();

  std::string text_;
  bool first_ = true;  // no value yet in the innermost object or array
  bool afterKey_ = false;
};

}  // namespace zarvopr::json
