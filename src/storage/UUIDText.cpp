#include "storage/UUIDText.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/string_generator.hpp>
#include <cctype>
#include <stdexcept>

#include "wire/Json.h"

namespace zarvopr::uuidtext {
namespace {

bool hasCanonicalLayout(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool hyphenPlace = i == 8 || i == 13 || i == 18 || i == 23;
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (hyphenPlace ? c != '-' : !std::isxdigit(c)) return false;
  }
  return true;
}

}  // namespace

std::optional<boost::uuids::uuid> parse(std::string_view text) {
  if (!hasCanonicalLayout(text)) return std::nullopt;
  try {
    return boost::uuids::string_generator()(text.begin(), text.end());
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
}

std::string format(const boost::uuids::uuid& id) { return json::uuidText(id); }

bool isCanonical(std::string_view text) {
  auto id = parse(text);
  return id && format(*id) == text;
}

std::string random() { return format(boost::uuids::random_generator()()); }

}  // namespace zarvopr::uuidtext
