#include "FailureExplanation.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cmath>
#include <ctime>
#include <map>
#include <optional>
#include <utility>

#include "TerminalText.h"
#include "wire/Date.h"

namespace zarvopr::client {

namespace {

constexpr std::string_view kConnectionPrefix = "ZarvoPR.connection.v1:";
constexpr std::string_view kThrottlePrefix = "ZarvoPR.throttle.v1:";
constexpr std::string_view kCLIPrefix = "ZarvoPR.cli.v1:";

const std::map<std::string_view, std::string_view>& explanations() {
  static const std::map<std::string_view, std::string_view> table{
      {"repositoryInput", "not a repository name: use OWNER/REPO (at most 20 repositories)"},
      {"noConnection", "not connected to GitHub"},
      {"differentAccounts", "the account changed meanwhile: {account} and try again"},
      {"accessDenied", "GitHub refused access, or the repository is not among the followed ones"},
      {"throttled", "GitHub's rate limit was reached: try again later"},
      {"refreshTooSoon", "the inbox was loaded moments ago: wait a few seconds"},
      {"cliMissing", "gh is not installed: install the GitHub CLI (apt install gh)"},
      {"cliNotAuthenticated", "gh is not signed in: run gh auth login"},
      {"cliLaunchFailed", "gh could not be started"},
      {"cliCommandFailed", "a gh command failed"},
      {"cliTimedOut", "gh did not answer in time"},
      {"helperOutdated", "the broker is outdated: update zarvopr-broker"},
      {"githubForbidden", "GitHub refused the request (forbidden)"},
      {"githubNotFound", "GitHub did not find it (or the account may not see it)"},
      {"githubInvalidRequest", "GitHub refused the request as invalid"},
      {"githubPATRestricted", "the token's permissions do not allow this: check gh auth status"},
      {"githubSSORequired", "the organization requires single sign-on: authorize gh's token"},
      {"githubIPRestricted", "the organization does not allow access from this IP address"},
      {"githubOrganizationRestricted", "the organization restricts access for this app or token"},
      {"offline", "GitHub cannot be reached: check the network"},
      {"responseInvalid", "invalid request or unexpected answer from GitHub"},
      {"resultLimit", "the answer was larger than the broker accepts"},
      {"snapshotExpired", "that inbox entry expired: {reload} and try again"},
      {"revisionChanged", "the pull request changed meanwhile: {reload} and look again"},
      {"notReviewable", "this pull request cannot be reviewed"},
      {"draftPullRequest", "the pull request is a draft"},
      {"closedPullRequest", "the pull request is closed"},
      {"reviewRequestRemoved", "your review is no longer requested"},
      {"ownPullRequest", "you cannot approve or request changes on your own pull request"},
      {"previouslyApproved", "you already approved this revision"},
      {"uncertainSubmission", "it is not known whether GitHub received it: {resolve}"},
      {"secureStorage", "the broker's private folder is not usable"},
      {"authorizationCanceled", "confirmation canceled"},
      {"authorizationUnavailable", "confirmation is not available (is polkit running?)"},
      {"authorizationFailed", "confirmation failed"},
      {"signingRequired", "the broker refused this client"},
      {"busy", "the broker is busy with another operation: try again in a moment"},
      {"transportUnavailable", "the broker could not complete the call"},
      {"locked", "another client changed the inbox meanwhile: {reload} again"},
  };
  return table;
}

// The table names what a person does with placeholders, so that each client
// words it for its own way of doing it.
std::string withRemedies(std::string_view text, const Remedies& remedies) {
  const std::pair<std::string_view, const std::string*> placeholders[] = {
      {"{reload}", &remedies.reloadInbox},
      {"{account}", &remedies.checkAccount},
      {"{resolve}", &remedies.resolveApproval},
  };
  std::string out(text);
  for (const auto& [placeholder, words] : placeholders) {
    if (auto at = out.find(placeholder); at != std::string::npos) {
      out.replace(at, placeholder.size(), *words);
    }
  }
  return out;
}

std::string explainIssue(std::string_view issue, const Remedies& remedies) {
  auto found = explanations().find(issue);
  if (found != explanations().end()) return withRemedies(found->second, remedies);
  return "the broker reported: " + terminal::singleLine(issue);
}

std::optional<boost::json::object> record(std::string_view text) {
  boost::system::error_code error;
  auto value = boost::json::parse(text, error);
  if (error || !value.is_object()) return std::nullopt;
  return value.get_object();
}

std::string member(const boost::json::object& object, std::string_view key) {
  const auto* value = object.if_contains(key);
  if (value == nullptr || !value->is_string()) return {};
  return terminal::singleLine(value->get_string());
}

std::string localTime(double referenceSeconds) {
  double unix = Date::fromReferenceSeconds(referenceSeconds).unixSeconds();
  if (!std::isfinite(unix)) return "later";
  std::time_t when = static_cast<std::time_t>(std::ceil(unix));
  std::tm local{};
  char text[32];
  if (localtime_r(&when, &local) == nullptr ||
      std::strftime(text, sizeof text, "%H:%M:%S", &local) == 0) {
    return "later";
  }
  return text;
}

std::string explainThrottle(std::string_view json, const Remedies& remedies) {
  auto object = record(json);
  const boost::json::value* resumes = object ? object->if_contains("resumesAt") : nullptr;
  if (resumes == nullptr || !resumes->is_number()) return explainIssue("throttled", remedies);
  return "GitHub's rate limit was reached: try again after " +
         localTime(resumes->to_number<double>());
}

std::string explainConnection(std::string_view json, const Remedies& remedies) {
  auto object = record(json);
  if (!object) return explainIssue("transportUnavailable", remedies);
  std::string check =
      member(*object, "check") == "pullRequests" ? "its pull requests" : "the repository";
  return "cannot follow " + member(*object, "repository") + " as " + member(*object, "account") +
         " (" + check + "): " + explainIssue(member(*object, "issue"), remedies);
}

std::string explainCLI(std::string_view json, const Remedies& remedies) {
  auto object = record(json);
  if (!object) return explainIssue("cliCommandFailed", remedies);
  std::string text = explainIssue(member(*object, "issue"), remedies);
  const auto* environment = object->if_contains("environment");
  if (environment == nullptr || !environment->is_object()) return text;
  const auto& found = environment->get_object();
  std::string path = member(found, "executablePath");
  std::string version = member(found, "version");
  std::string oldest = member(found, "oldestWorkingVersion");
  std::string host = member(found, "githubHost");
  std::string config = member(found, "configDirectory");
  text += path.empty() ? " (no gh found" : " (gh " + path;
  if (!version.empty()) text += " " + version;
  if (!oldest.empty()) text += ", gh " + oldest + " or later needed";
  if (!host.empty()) text += ", host " + host;
  if (!config.empty()) text += ", config " + config;
  return text + ")";
}

}  // namespace

std::string explainFailure(std::string_view wireString, const Remedies& remedies) {
  if (wireString.starts_with(kThrottlePrefix)) {
    return explainThrottle(wireString.substr(kThrottlePrefix.size()), remedies);
  }
  if (wireString.starts_with(kConnectionPrefix)) {
    return explainConnection(wireString.substr(kConnectionPrefix.size()), remedies);
  }
  if (wireString.starts_with(kCLIPrefix)) {
    return explainCLI(wireString.substr(kCLIPrefix.size()), remedies);
  }
  return explainIssue(wireString, remedies);
}

}  // namespace zarvopr::client
