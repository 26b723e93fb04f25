#include "cli/GHAccountListing.h"

#include <algorithm>
#include <boost/json.hpp>
#include <set>
#include <vector>

#include "wire/Failure.h"
#include "wire/Syntax.h"
#include "wire/Text.h"

namespace zarvopr {
namespace {

using Entry = GHAccountListing::Entry;

[[noreturn]] void invalid() { fail(BrokerIssue::responseInvalid); }

Entry decodeEntry(const boost::json::value& value) {
  const auto* object = value.if_object();
  if (object == nullptr) invalid();
  const auto* login = object->if_contains("login");
  const auto* active = object->if_contains("active");
  const auto* state = object->if_contains("state");
  if (login == nullptr || !login->is_string() || active == nullptr || !active->is_bool() ||
      state == nullptr || !state->is_string()) {
    invalid();
  }
  return {std::string(login->get_string()), active->get_bool(), std::string(state->get_string())};
}

}  // namespace

std::vector<Entry> GHAccountListing::decode(std::string_view output) {
  boost::system::error_code error;
  auto value = boost::json::parse(output, error);
  if (error || !value.is_array()) invalid();
  std::vector<Entry> entries;
  for (const auto& item : value.get_array()) entries.push_back(decodeEntry(item));
  return entries;
}

namespace {

void validate(const std::vector<Entry>& entries, std::size_t mostEntries) {
  if (entries.size() > mostEntries) invalid();
  std::set<std::string> seen;
  int activeCount = 0;
  for (const auto& entry : entries) {
    if (!isValidLogin(entry.login)) invalid();
    if (entry.state != "success" && entry.state != "error" && entry.state != "timeout") invalid();
    if (!seen.insert(text::asciiLowercase(entry.login)).second) invalid();
    if (entry.active) ++activeCount;
  }
  if (activeCount > 1) invalid();
}

}  // namespace

GitHubAccountChoices GHAccountListing::choices(const std::vector<Entry>& entries,
                                               std::size_t mostEntries) {
  validate(entries, mostEntries);
  GitHubAccountChoices choices;
  for (const auto& entry : entries) {
    if (entry.state != "success") continue;
    choices.logins.push_back(entry.login);
    if (entry.active && !choices.active) choices.active = entry.login;
  }
  std::sort(choices.logins.begin(), choices.logins.end(), [](const auto& a, const auto& b) {
    return text::asciiLowercase(a) < text::asciiLowercase(b);
  });
  return choices;
}

}  // namespace zarvopr
