#include "gateway/CheckContextIdentity.h"

#include <boost/json.hpp>
#include <map>

#include "wire/Failure.h"
#include "wire/Syntax.h"

namespace zarvopr {
namespace {

namespace json = boost::json;

// Absent and null both mean "not there".
const json::value* member(const json::object& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end() || found->value().is_null()) return nullptr;
  return &found->value();
}

std::optional<std::string> optionalText(const json::object& object, std::string_view key) {
  auto value = member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) fail(BrokerIssue::responseInvalid);
  return std::string(value->get_string());
}

const json::object* optionalObject(const json::object& object, std::string_view key) {
  auto value = member(object, key);
  if (!value) return nullptr;
  if (!value->is_object()) fail(BrokerIssue::responseInvalid);
  return &value->get_object();
}

std::optional<std::string> lenientText(const json::object& object, std::string_view key) {
  auto value = member(object, key);
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

// A linked deployment that cannot be read only loses its association.
std::optional<CheckContext::LinkedDeployment> linkedDeployment(const json::object& object) {
  auto value = member(object, "deployment");
  if (!value || !value->is_object()) return std::nullopt;
  const auto& deployment = value->get_object();
  return CheckContext::LinkedDeployment{lenientText(deployment, "id"),
                                        lenientText(deployment, "commitOid")};
}

std::optional<std::string> appSlug(const json::object& object) {
  auto suite = optionalObject(object, "checkSuite");
  if (!suite) return std::nullopt;
  auto app = optionalObject(*suite, "app");
  if (!app) return std::nullopt;
  return optionalText(*app, "slug");
}

}  // namespace

CheckContext decodeCheckContext(const json::value& value) {
  if (!value.is_object()) fail(BrokerIssue::responseInvalid);
  const auto& object = value.get_object();
  CheckContext context;
  context.id = optionalText(object, "id");
  context.name = optionalText(object, "name");
  context.context = optionalText(object, "context");
  context.detailsUrl = optionalText(object, "detailsUrl");
  context.summary = optionalText(object, "summary");
  context.deployment = linkedDeployment(object);
  context.appSlug = appSlug(object);
  context.targetUrl = optionalText(object, "targetUrl");
  context.status = optionalText(object, "status");
  context.conclusion = optionalText(object, "conclusion");
  context.state = optionalText(object, "state");
  return context;
}

std::vector<CheckContextIdentity::Selected> selectContexts(
    const std::vector<CheckContext>& contexts) {
  std::vector<CheckContextIdentity::Selected> selected;
  std::map<std::string, size_t, std::less<>> byNodeID;
  for (size_t position = 0; position < contexts.size(); ++position) {
    const auto& context = contexts[position];
    const auto& label = context.label();
    if (!label || label->empty()) continue;
    if (!context.id || !isValidNodeID(*context.id)) {
      selected.push_back({"snapshot:" + std::to_string(position), context, false});
      continue;
    }
    auto [found, inserted] = byNodeID.try_emplace(*context.id, selected.size());
    if (inserted) {
      selected.push_back({*context.id, context, false});
    } else if (!(selected[found->second].node == context)) {
      selected[found->second].ambiguous = true;
    }
  }
  return selected;
}

}  // namespace zarvopr
