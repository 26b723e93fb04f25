#include "storage/SubmissionLedger.h"

#include <vector>

#include "wire/Failure.h"
#include "wire/Syntax.h"
#include "wire/Text.h"

namespace zarvopr {
namespace {

constexpr std::string_view kRequestMarker = "|request:";
constexpr std::string_view kStablePrefix = "v2:";

using Entry = SubmissionLedger::Entry;

bool isStable(std::string_view key) { return key.starts_with(kStablePrefix); }

std::string requestSuffix(const ReviewRow& row) {
  return row.reviewRequestID ? std::string(kRequestMarker) + *row.reviewRequestID : std::string();
}

template <typename Map>
void eraseFrom(std::optional<Map>& map, const std::string& key) {
  if (map) map->erase(key);
}

template <typename Map>
Map& created(std::optional<Map>& map) {
  if (!map) map.emplace();
  return *map;
}

}  // namespace

std::string SubmissionLedger::legacyKey(std::string_view login, const ReviewRow& row) {
  return text::lowercase(login) + "/" + text::lowercase(row.repository) + "#" +
         std::to_string(row.number) + "@" + row.revision + requestSuffix(row);
}

std::string SubmissionLedger::stableKey(std::string_view login, const ReviewRow& row) {
  if (!row.accountID || !row.pullID || !isValidNodeID(*row.accountID) ||
      !isValidNodeID(*row.pullID)) {
    return legacyKey(login, row);
  }
  return std::string(kStablePrefix) + *row.accountID + ":" + *row.pullID + "@" + row.revision +
         requestSuffix(row);
}

std::string SubmissionLedger::baseKey(std::string_view key) {
  return std::string(key.substr(0, key.find(kRequestMarker)));
}

std::optional<std::string> SubmissionLedger::requestPart(std::string_view key) {
  size_t marker = key.find(kRequestMarker);
  if (marker == std::string_view::npos) return std::nullopt;
  std::string_view rest = key.substr(marker + kRequestMarker.size());
  return std::string(rest.substr(0, rest.find(kRequestMarker)));
}

std::optional<std::string> SubmissionLedger::revision(std::string_view key) {
  std::string base = baseKey(key);
  std::string_view view(base);
  while (view.ends_with('@')) view.remove_suffix(1);
  std::string_view last = view.substr(view.rfind('@') + 1);
  if (!isRevision(last)) return std::nullopt;
  return std::string(last);
}

namespace {

// A legacy-form key whose stable twin records the same approval in the same
// state; it is judged through that twin, not on its own.
bool isCoveredAlias(const SubmissionLedger& ledger, const std::string& key, Entry state) {
  if (!ledger.stableAliases) return false;
  auto alias = ledger.stableAliases->find(key);
  if (alias == ledger.stableAliases->end() || !isStable(alias->second)) return false;
  auto twin = ledger.entries.find(alias->second);
  return twin != ledger.entries.end() && twin->second == state &&
         SubmissionLedger::revision(key) == SubmissionLedger::revision(alias->second) &&
         SubmissionLedger::requestPart(key) == SubmissionLedger::requestPart(alias->second);
}

void checkSameBase(const SubmissionLedger& ledger, const std::string& key) {
  std::string base = SubmissionLedger::baseKey(key);
  bool anyOfBase = false;
  for (const auto& [other, state] : ledger.entries) {
    if (SubmissionLedger::baseKey(other) != base) continue;
    if (state != Entry::confirmed) fail(BrokerIssue::uncertainSubmission);
    anyOfBase = true;
  }
  auto own = ledger.entries.find(key);
  if (own != ledger.entries.end() && own->second == Entry::confirmed) {
    fail(BrokerIssue::previouslyApproved);
  }
  if (!SubmissionLedger::requestPart(key) && anyOfBase) fail(BrokerIssue::previouslyApproved);
}

void checkLegacyForm(const SubmissionLedger& ledger, const std::string& key) {
  auto revision = SubmissionLedger::revision(key);
  if (!isStable(key) || !revision) return;
  auto request = SubmissionLedger::requestPart(key);
  bool previously = false;
  for (const auto& [other, state] : ledger.entries) {
    if (isStable(other) || SubmissionLedger::revision(other) != revision) continue;
    if (isCoveredAlias(ledger, other, state)) continue;
    if (state != Entry::confirmed) fail(BrokerIssue::uncertainSubmission);
    auto otherRequest = SubmissionLedger::requestPart(other);
    if (!otherRequest || (request && otherRequest == request)) previously = true;
  }
  if (previously) fail(BrokerIssue::previouslyApproved);
}

std::vector<std::string> keysOf(const std::string& stable,
                                const std::optional<std::string>& legacy) {
  std::vector<std::string> keys{stable};
  if (legacy && *legacy != stable) keys.push_back(*legacy);
  return keys;
}

}  // namespace

void SubmissionLedger::admit(const std::string& stable, const std::optional<std::string>& legacy,
                             const std::optional<std::string>& writer) {
  checkSameBase(*this, stable);
  checkLegacyForm(*this, stable);
  auto keys = keysOf(stable, legacy);
  size_t added = 0;
  for (const auto& key : keys) added += entries.count(key) == 0 ? 1 : 0;
  if (entries.size() + added > kMaximumEntries) fail(BrokerIssue::resultLimit);
  SubmissionLedger admitted = *this;
  for (const auto& key : keys) {
    admitted.entries[key] = Entry::pending;
    if (writer) created(admitted.pendingOwners)[key] = *writer;
  }
  if (legacy && isStable(stable)) created(admitted.stableAliases)[*legacy] = stable;
  // Refused now rather than a save that fails once the approval has been sent.
  if (admitted.reservedSize() > kMaximumDocumentSize) fail(BrokerIssue::resultLimit);
  *this = std::move(admitted);
}

void SubmissionLedger::settle(const std::string& stable, const std::optional<std::string>& legacy,
                              Outcome outcome) {
  auto keys = keysOf(stable, legacy);
  for (const auto& key : keys) {
    auto found = entries.find(key);
    if (found == entries.end() || found->second != Entry::pending) {
      fail(BrokerIssue::secureStorage);
    }
  }
  for (const auto& key : keys) {
    eraseFrom(pendingOwners, key);
    switch (outcome) {
      case Outcome::confirmed:
        entries[key] = Entry::confirmed;
        break;
      case Outcome::uncertain:
        entries[key] = Entry::uncertain;
        break;
      case Outcome::removed:
        entries.erase(key);
        eraseFrom(stableAliases, key);
        break;
    }
  }
}

void SubmissionLedger::settleUncertain(const std::string& stable,
                                       const std::optional<std::string>& legacy, bool approved) {
  std::set<std::string> bases{baseKey(stable)};
  if (legacy) bases.insert(baseKey(*legacy));
  std::vector<std::string> uncertain;
  for (const auto& [key, state] : entries) {
    if (bases.count(baseKey(key)) == 0) continue;
    if (state == Entry::pending) fail(BrokerIssue::busy);
    if (state == Entry::uncertain) uncertain.push_back(key);
  }
  for (const auto& key : uncertain) {
    if (approved) {
      entries[key] = Entry::confirmed;
      continue;
    }
    entries.erase(key);
    eraseFrom(stableAliases, key);
    eraseFrom(pendingOwners, key);
  }
}

bool SubmissionLedger::repairOrphans(const std::function<bool(const std::string&)>& isWriterAlive) {
  bool changed = false;
  for (auto& [key, state] : entries) {
    if (state != Entry::pending) continue;
    const std::string* owner = nullptr;
    if (pendingOwners) {
      auto found = pendingOwners->find(key);
      if (found != pendingOwners->end()) owner = &found->second;
    }
    if (owner != nullptr && isWriterAlive(*owner)) continue;
    state = Entry::uncertain;
    eraseFrom(pendingOwners, key);
    changed = true;
  }
  return changed;
}

bool SubmissionLedger::expireConfirmations(Date now) {
  std::map<std::string, Date> dates = confirmedSince.value_or(std::map<std::string, Date>{});
  bool changed = false;
  std::vector<std::string> expired;
  for (const auto& [key, state] : entries) {
    if (state != Entry::confirmed) continue;
    auto date = dates.find(key);
    if (date == dates.end()) {
      dates[key] = now;
      changed = true;
    } else if (now - date->second > kConfirmationLifetime) {
      expired.push_back(key);
    }
  }
  for (const auto& key : expired) {
    forget(key);
    dates.erase(key);
    changed = true;
  }
  changed |= std::erase_if(dates, [&](const auto& date) {
               auto entry = entries.find(date.first);
               return entry == entries.end() || entry->second != Entry::confirmed;
             }) != 0;
  if (dates.empty()) {
    confirmedSince.reset();
  } else {
    confirmedSince = std::move(dates);
  }
  return changed;
}

void SubmissionLedger::forget(const std::string& key) {
  entries.erase(key);
  if (!stableAliases) return;
  stableAliases->erase(key);
  std::erase_if(*stableAliases, [&](const auto& alias) { return alias.second == key; });
}

void SubmissionLedger::mergeLegacy(const std::map<std::string, Entry>& legacyEntries) {
  for (const auto& [key, state] : legacyEntries) {
    auto found = entries.find(key);
    if (found == entries.end()) {
      entries.emplace(key, state);
    } else if (found->second == Entry::confirmed) {
      found->second = state;
    }
  }
}

std::set<std::string> SubmissionLedger::pendingOwnerIDs() const {
  std::set<std::string> owners;
  if (!pendingOwners) return owners;
  for (const auto& [key, state] : entries) {
    if (state != Entry::pending) continue;
    auto owner = pendingOwners->find(key);
    if (owner != pendingOwners->end()) owners.insert(owner->second);
  }
  return owners;
}

}  // namespace zarvopr
