#include "gateway/CheckContextIdentity.h"

#include <boost/json.hpp>
#include <map>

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

using TextMember = std::optional<std::string> CheckContext::*;

struct TextKey {
  std::string_view key;
  TextMember member;
};

constexpr TextKey kTextKeys[] = {
    {"id", &CheckContext::id},           {"name", &CheckContext::name},
    {"context", &CheckContext::context}, {"detailsUrl", &CheckContext::detailsUrl},
    {"summary", &CheckContext::summary}, {"targetUrl", &CheckContext::targetUrl},
    {"status", &CheckContext::status},   {"conclusion", &CheckContext::conclusion},
    {"state", &CheckContext::state},
};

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
      for (const TextKey& text : kTextKeys) {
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

// `take` hands over the context at a position; a repeat is only compared.
template <typename Contexts, typename Take>
std::vector<CheckContextIdentity::Selected> selectFrom(Contexts& contexts, Take take) {
  std::vector<CheckContextIdentity::Selected> selected;
  selected.reserve(contexts.size());
  std::map<std::string, size_t, std::less<>> byNodeID;
  for (size_t position = 0; position < contexts.size(); ++position) {
    auto& context = contexts[position];
    const auto& label = context.label();
    if (!label || label->empty()) continue;
    if (!context.id || !isValidNodeID(*context.id)) {
      selected.push_back({"snapshot:" + std::to_string(position), take(context), false});
      continue;
    }
    auto [found, inserted] = byNodeID.try_emplace(*context.id, selected.size());
    if (inserted) {
      selected.push_back({*context.id, take(context), false});
    } else if (!(selected[found->second].node == context)) {
      selected[found->second].ambiguous = true;
    }
  }
  return selected;
}

}  // namespace

std::vector<CheckContextIdentity::Selected> selectContexts(
    const std::vector<CheckContext>& contexts) {
  return selectFrom(contexts, [](const CheckContext& context) { return context; });
}

std::vector<CheckContextIdentity::Selected> selectContexts(std::vector<CheckContext>&& contexts) {
  return selectFrom(contexts, [](CheckContext& context) { return std::move(context); });
}

}  // namespace zarvopr
