#include "wire/FailureRecords.h"

#include <algorithm>
#include <boost/json/value.hpp>
#include <cmath>
#include <optional>

#include "wire/Json.h"
#include "wire/RepositoryName.h"
#include "wire/Text.h"

namespace zarvopr {
namespace {

constexpr size_t kMaxAccountBytes = 100;
constexpr size_t kMaxPathBytes = 2048;
constexpr size_t kMaxCLIRecordBytes = 7999;
constexpr size_t kMaxWordBytes = 253;

bool isPresentableAccount(std::string_view account) {
  if (account.empty() || account.size() > kMaxAccountBytes) return false;
  return std::all_of(account.begin(), account.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

bool isCanonicalRepository(std::string_view repository) {
  return RepositoryName::isValid(repository) &&
         RepositoryName::canonical(repository).value() == repository;
}

// The record goes whole or not at all, so no path of it is left out.
bool isPresentablePath(std::string_view path) {
  return !path.empty() && path.front() == '/' && path.size() <= kMaxPathBytes &&
         text::isValidUtf8(path) && !text::containsControlOrFormat(path);
}

// Host names and release words: short printable ASCII.
bool isPresentableWord(const std::optional<std::string>& word) {
  if (!word) return true;
  return !word->empty() && word->size() <= kMaxWordBytes &&
         std::all_of(word->begin(), word->end(), [](char c) { return c > ' ' && c <= '~'; });
}

bool isPresentableEnvironment(const CLIEnvironmentInfo& environment) {
  return isPresentablePath(environment.homeDirectory) &&
         isPresentablePath(environment.configDirectory) &&
         (!environment.executablePath || isPresentablePath(*environment.executablePath)) &&
         isPresentableWord(environment.githubHost) && isPresentableWord(environment.version) &&
         isPresentableWord(environment.oldestWorkingVersion);
}

// The record's JSON text, or nothing when it cannot be encoded as valid UTF-8.
std::optional<std::string> encode(const boost::json::value& value) {
  try {
    std::string text = json::serialize(value);
    if (!text::isValidUtf8(text)) return std::nullopt;
    return text;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string prefixed(std::string_view prefix, std::string_view json) {
  std::string wire(prefix);
  wire += json;
  return wire;
}

}  // namespace

std::string wireString(BrokerIssue issue) { return std::string(wireName(issue)); }

std::string wireString(const ConnectionFailure& failure) {
  if (isPresentableAccount(failure.account) && isCanonicalRepository(failure.repository)) {
    if (auto json = encode(toJson(failure))) return prefixed(kConnectionFailurePrefix, *json);
  }
  return wireString(failure.issue);
}

std::string wireString(const ThrottleFailure& failure) {
  if (std::isfinite(failure.resumesAt.referenceSeconds())) {
    if (auto json = encode(toJson(failure))) return prefixed(kThrottleFailurePrefix, *json);
  }
  return wireString(BrokerIssue::throttled);
}

std::string wireString(const CLIConnectionFailure& failure) {
  if (isPresentableEnvironment(failure.environment)) {
    auto json = encode(toJson(failure));
    if (json && json->size() <= kMaxCLIRecordBytes) {
      return prefixed(kCLIConnectionFailurePrefix, *json);
    }
  }
  return wireString(failure.issue);
}

std::string_view wireName(ConnectionFailure::Check check) {
  switch (check) {
    case ConnectionFailure::Check::repositoryMetadata:
      return "repositoryMetadata";
    case ConnectionFailure::Check::pullRequests:
      return "pullRequests";
  }
  return "repositoryMetadata";
}

boost::json::value toJson(const ConnectionFailure& failure) {
  return boost::json::object{{"issue", wireName(failure.issue)},
                             {"account", failure.account},
                             {"repository", failure.repository},
                             {"check", wireName(failure.check)}};
}

boost::json::value toJson(const ThrottleFailure& failure) {
  return boost::json::object{{"resumesAt", json::date(failure.resumesAt)}};
}

boost::json::value toJson(const CLIConnectionFailure& failure) {
  return boost::json::object{{"issue", wireName(failure.issue)},
                             {"environment", toJson(failure.environment)}};
}

}  // namespace zarvopr
