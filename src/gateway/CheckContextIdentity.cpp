#include "gateway/CheckContextIdentity.h"

#include <boost/json.hpp>
#include <cstdint>
#include <functional>

#include "gateway/JsonRead.h"
#include "wire/Failure.h"
#include "wire/Syntax.h"

namespace zarvopr {
namespace {

namespace json = boost::json;

using jsonRead::asObject;
using jsonRead::asString;
using jsonRead::member;
using jsonRead::optionalObject;
using jsonRead::optionalString;

std::optional<std::string> lenientText(const json::object& object, std::string_view key) {
  auto value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

// A linked deployment that cannot be read only loses its association.
std::optional<CheckContext::LinkedDeployment> linkedDeployment(const json::value& value) {
  if (!value.is_object()) return std::nullopt;
  const auto& deployment = value.get_object();
  return CheckContext::LinkedDeployment{lenientText(deployment, "id"),
                                        lenientText(deployment, "commitOid")};
}

std::optional<std::string> appSlug(const json::value& suite) {
  auto app = optionalObject(asObject(suite), "app");
  if (!app) return std::nullopt;
  return optionalString(*app, "slug");
}

}  // namespace

// One pass over the members: a context has a dozen and there are thousands
// of contexts in an inbox, so looking each key up separately would dominate.
// The object holds each key once (the last of repeated keys).
CheckContext decodeCheckContext(const json::value& value) {
  if (!value.is_object()) fail(BrokerIssue::responseInvalid);
  CheckContext context;
  for (const json::key_value_pair& entry : value.get_object()) {
    const json::value& found = entry.value();
    if (found.is_null()) continue;
    const std::string_view key = entry.key();
    if (key == "deployment") {
      context.deployment = linkedDeployment(found);
    } else if (key == "checkSuite") {
      context.appSlug = appSlug(found);
    } else {
      for (const CheckContextText& text : kCheckContextTexts) {
        if (key == text.key) {
          context.*text.member = asString(found);
          break;
        }
      }
    }
  }
  return context;
}

namespace {

bool hasLabel(const CheckContext& context) {
  const auto& label = context.label();
  return label && !label->empty();
}

constexpr size_t kNoNodeID = SIZE_MAX;

// For each labelled context with a node id, the position of the first
// context with that id (itself when it is the first); kNoNodeID for the
// others. Open addressing over positions in answer order, so the first to
// claim an id keeps it.
std::vector<size_t> firstOfSameID(const std::vector<const CheckContext*>& contexts) {
  constexpr size_t kEmpty = SIZE_MAX;
  size_t slots = 16;
  while (slots < 2 * contexts.size()) slots *= 2;
  std::vector<size_t> table(slots, kEmpty);
  std::vector<size_t> first(contexts.size(), kNoNodeID);
  for (size_t position = 0; position < contexts.size(); ++position) {
    const auto& context = *contexts[position];
    if (!hasLabel(context) || !context.id || !isValidNodeID(*context.id)) continue;
    const std::string& id = *context.id;
    size_t slot = std::hash<std::string_view>{}(id) & (slots - 1);
    while (table[slot] != kEmpty && *contexts[table[slot]]->id != id) {
      slot = (slot + 1) & (slots - 1);
    }
    if (table[slot] == kEmpty) table[slot] = position;
    first[position] = table[slot];
  }
  return first;
}

// `take` hands over a context: a copy or a move.
template <typename Contexts, typename Take>
std::vector<CheckContextIdentity::Selected> selectFrom(Contexts& contexts, Take take) {
  std::vector<const CheckContext*> addresses;
  addresses.reserve(contexts.size());
  for (const auto& context : contexts) addresses.push_back(&context);
  auto claims = claimContexts(addresses);
  std::vector<CheckContextIdentity::Selected> selected;
  selected.reserve(claims.size());
  for (auto& claim : claims) {
    // Built in place, so each context is copied or moved once.
    selected.push_back({std::move(claim.id), take(contexts[claim.position]), claim.ambiguous});
  }
  return selected;
}

const CheckContext& copied(const CheckContext& context) { return context; }
CheckContext&& moved(CheckContext& context) { return std::move(context); }

}  // namespace

std::vector<CheckContextIdentity::Claim> claimContexts(
    const std::vector<const CheckContext*>& contexts) {
  const auto first = firstOfSameID(contexts);
  std::vector<bool> ambiguous(contexts.size(), false);
  for (size_t position = 0; position < contexts.size(); ++position) {
    size_t kept = first[position];
    if (kept != kNoNodeID && kept != position && !(*contexts[kept] == *contexts[position])) {
      ambiguous[kept] = true;
    }
  }
  std::vector<CheckContextIdentity::Claim> claims;
  claims.reserve(contexts.size());
  for (size_t position = 0; position < contexts.size(); ++position) {
    const auto& context = *contexts[position];
    if (!hasLabel(context)) continue;
    if (first[position] == kNoNodeID) {
      claims.push_back({"snapshot:" + std::to_string(position), position, false});
    } else if (first[position] == position) {
      claims.push_back({*context.id, position, ambiguous[position]});
    }
  }
  return claims;
}

std::vector<CheckContextIdentity::Selected> selectContexts(
    const std::vector<CheckContext>& contexts) {
  return selectFrom(contexts, copied);
}

std::vector<CheckContextIdentity::Selected> selectContexts(std::vector<CheckContext>&& contexts) {
  return selectFrom(contexts, moved);
}

}  // namespace zarvopr
