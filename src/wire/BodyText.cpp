#include "wire/BodyText.h"

#include <boost/json/serialize.hpp>
#include <boost/json/string_view.hpp>

#include "wire/Text.h"

namespace zarvopr::body {

size_t encodedSize(std::string_view text) {
  // Every byte takes at least one, and the quotes two more: a longer text
  // cannot fit, and is never encoded (it may be as large as a bus message).
  if (text.size() + 2 > kMaxEncodedBytes) return kMaxEncodedBytes + 1;
  return boost::json::serialize(boost::json::string_view(text.data(), text.size())).size();
}

bool fits(std::string_view text) {
  return encodedSize(text) <= kMaxEncodedBytes && !text::longerThan(text, kMaxCharacters);
}

}  // namespace zarvopr::body
