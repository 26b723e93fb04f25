#include "wire/Json.h"

#include <boost/json/serialize.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cctype>
#include <cmath>
#include <cstdint>

#include "wire/Failure.h"

namespace zarvopr::json {
namespace {

bool allFinite(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::double_:
      return std::isfinite(value.get_double());
    case boost::json::kind::array:
      for (const auto& element : value.get_array()) {
        if (!allFinite(element)) return false;
      }
      return true;
    case boost::json::kind::object:
      for (const auto& member : value.get_object()) {
        if (!allFinite(member.value())) return false;
      }
      return true;
    default:
      return true;
  }
}

}  // namespace

boost::json::value date(Date value) {
  // Whole seconds are written as integers ("1", not "1E0"); both decode to the same number.
  const double seconds = value.referenceSeconds();
  if (std::trunc(seconds) == seconds && std::fabs(seconds) < 0x1p53) {
    return boost::json::value(static_cast<int64_t>(seconds));
  }
  return boost::json::value(seconds);
}

std::string uuidText(const boost::uuids::uuid& id) {
  std::string text = boost::uuids::to_string(id);
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string serialize(const boost::json::value& value) {
  // The library would write "Infinity", which no decoder accepts.
  if (!allFinite(value)) fail(BrokerIssue::transportUnavailable);
  return boost::json::serialize(value);
}

}  // namespace zarvopr::json
