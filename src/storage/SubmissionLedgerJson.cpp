// The on-disk form of SubmissionLedger.
#include <algorithm>
#include <boost/json.hpp>
#include <cmath>
#include <limits>
#include <map>
#include <vector>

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

// Boost.JSON writes no number longer than this (sign, 19 digits, exponent).
constexpr size_t kDateWidth = 27;
// "pending" becomes "confirmed" or "uncertain".
constexpr size_t kSettledGrowth = 2;
constexpr std::string_view kDatesMember = R"(,"confirmedSince":{})";

template <typename Part>
size_t encodedSize(const Part& part) {
  bj::serializer serializer;
  serializer.reset(part);
  size_t size = 0;
  char buffer[4096];
  while (!serializer.done()) size += serializer.read(buffer, sizeof buffer).size();
  return size;
}

size_t keySize(const std::string& key) {
  // Boost.JSON escapes only control characters, '"' and '\\'; keys without
  // them, which is every key the broker makes, need no serializer.
  bool plain = std::all_of(key.begin(), key.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && c != '"' && c != '\\';
  });
  return plain ? key.size() + 2 : encodedSize(bj::string_view(key));
}

bool isDated(const SubmissionLedger& ledger, const std::string& key) {
  return ledger.confirmedSince && ledger.confirmedSince->count(key) != 0;
}

using AliasIndex = std::multimap<std::string, std::string>;

// The aliases naming each key, as alias key to key.
AliasIndex aliasesByTarget(const SubmissionLedger& ledger) {
  AliasIndex index;
  if (!ledger.stableAliases) return index;
  for (const auto& [alias, target] : *ledger.stableAliases) index.emplace(target, alias);
  return index;
}

size_t memberSize(const std::string& name, size_t valueSize) {
  return keySize(name) + 1 + valueSize;
}

// What forgetting a confirmation removes from reservedSize, short of the
// commas: its entry, its date or the room kept for one, and its aliases.
size_t leastFreedBy(const SubmissionLedger& ledger, const std::string& key,
                    const AliasIndex& aliases) {
  size_t freed = memberSize(key, 2 + wireName(Entry::confirmed).size());
  if (isDated(ledger, key)) {
    const bj::value date = dateToWire(ledger.confirmedSince->at(key));
    freed += memberSize(key, encodedSize(&date));
  } else {
    freed += memberSize(key, kDateWidth);
  }
  if (!ledger.stableAliases) return freed;
  if (auto own = ledger.stableAliases->find(key); own != ledger.stableAliases->end()) {
    freed += memberSize(key, keySize(own->second));
  }
  for (auto [from, to] = aliases.equal_range(key); from != to; ++from) {
    if (from->second != key) freed += memberSize(from->second, keySize(key));
  }
  return freed;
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

size_t SubmissionLedger::reservedSize() const {
  const bj::value document = toJson();
  size_t size = encodedSize(&document);
  bool datesToCome = false;
  for (const auto& [key, state] : entries) {
    if (state == Entry::pending) size += kSettledGrowth;
    if (state == Entry::confirmed && isDated(*this, key)) continue;
    size += 1 + keySize(key) + 1 + kDateWidth;  // ,"key":date
    datesToCome = true;
  }
  if (datesToCome && !confirmedSince) size += kDatesMember.size();
  return size;
}

bool SubmissionLedger::trimToDocumentCap() {
  size_t size = reservedSize();
  if (size <= kMaximumDocumentSize) return false;
  // Oldest first; an undated confirmation has only just been confirmed.
  std::vector<std::pair<double, std::string>> confirmations;
  for (const auto& [key, state] : entries) {
    if (state != Entry::confirmed) continue;
    double since = isDated(*this, key) ? confirmedSince->at(key).referenceSeconds()
                                       : std::numeric_limits<double>::infinity();
    confirmations.emplace_back(since, key);
  }
  std::sort(confirmations.begin(), confirmations.end());
  const AliasIndex aliases = aliasesByTarget(*this);
  auto next = confirmations.begin();
  while (size > kTrimmedDocumentSize && next != confirmations.end()) {
    for (size_t freed = 0; freed < size - kTrimmedDocumentSize && next != confirmations.end();
         ++next) {
      freed += leastFreedBy(*this, next->second, aliases);
      forget(next->second);
      if (confirmedSince) confirmedSince->erase(next->second);
    }
    size = reservedSize();
  }
  return true;
}

}  // namespace zarvopr
