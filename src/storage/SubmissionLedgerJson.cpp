// The on-disk form of SubmissionLedger.
#include <boost/json.hpp>
#include <cmath>

#include "storage/SubmissionLedger.h"
#include "wire/Failure.h"
#include "wire/Json.h"

namespace zarvopr {
namespace {

using Entry = SubmissionLedger::Entry;
namespace bj = boost::json;

[[noreturn]] void unreadable() { fail(BrokerIssue::secureStorage); }

std::string_view wireName(Entry entry) {
  switch (entry) {
    case Entry::pending:
      return "pending";
    case Entry::confirmed:
      return "confirmed";
    case Entry::uncertain:
      return "uncertain";
  }
  unreadable();
}

Entry entryFromWire(const bj::value& value) {
  if (!value.is_string()) unreadable();
  const bj::string& text = value.as_string();
  for (Entry entry : {Entry::pending, Entry::confirmed, Entry::uncertain}) {
    if (text == wireName(entry)) return entry;
  }
  unreadable();
}

std::string textFromWire(const bj::value& value) {
  if (!value.is_string()) unreadable();
  return std::string(value.as_string());
}

// A date that is not a finite number could never be written back as JSON.
Date dateFromWire(const bj::value& value) {
  if (!value.is_number()) unreadable();
  double seconds = value.to_number<double>();
  if (!std::isfinite(seconds)) unreadable();
  return Date::fromReferenceSeconds(seconds);
}

template <typename Decode>
auto mapFromWire(const bj::value& value, Decode decode) {
  if (!value.is_object()) unreadable();
  std::map<std::string, decltype(decode(value))> map;
  for (const auto& member : value.as_object()) {
    map.emplace(std::string(member.key()), decode(member.value()));
  }
  return map;
}

template <typename Decode>
auto optionalMap(const bj::object& object, std::string_view key, Decode decode)
    -> std::optional<decltype(mapFromWire(object, decode))> {
  const bj::value* member = object.if_contains(key);
  if (member == nullptr) return std::nullopt;
  return mapFromWire(*member, decode);
}

template <typename Encode, typename Map>
bj::object mapToWire(const Map& map, Encode encode) {
  bj::object object;
  for (const auto& [key, value] : map) object[key] = encode(value);
  return object;
}

bj::value dateToWire(Date date) {
  if (!std::isfinite(date.referenceSeconds())) unreadable();
  return json::date(date);
}

}  // namespace

SubmissionLedger SubmissionLedger::fromJson(const bj::value& value) {
  if (!value.is_object()) unreadable();
  const bj::object& object = value.as_object();
  const bj::value* entries = object.if_contains("entries");
  if (entries == nullptr) unreadable();
  SubmissionLedger ledger;
  ledger.entries = mapFromWire(*entries, entryFromWire);
  ledger.stableAliases = optionalMap(object, "stableAliases", textFromWire);
  ledger.pendingOwners = optionalMap(object, "pendingOwners", textFromWire);
  ledger.confirmedSince = optionalMap(object, "confirmedSince", dateFromWire);
  return ledger;
}

bj::value SubmissionLedger::toJson() const {
  bj::object object;
  object["entries"] = mapToWire(entries, [](Entry entry) { return bj::string(wireName(entry)); });
  auto text = [](const std::string& value) { return bj::string(value); };
  if (stableAliases) object["stableAliases"] = mapToWire(*stableAliases, text);
  if (pendingOwners) object["pendingOwners"] = mapToWire(*pendingOwners, text);
  if (confirmedSince) object["confirmedSince"] = mapToWire(*confirmedSince, dateToWire);
  return object;
}

}  // namespace zarvopr
