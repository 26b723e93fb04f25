#include "service/SigningRequirement.h"

#include <algorithm>

#include "wire/Failure.h"

namespace zarvopr {

namespace {

constexpr size_t kMaxIdentifierLength = 219;
constexpr size_t kTeamLength = 10;

bool isAsciiLetterOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool isValidApplicationIdentifier(std::string_view identifier) {
  return !identifier.empty() && identifier.size() <= kMaxIdentifierLength &&
         std::all_of(identifier.begin(), identifier.end(),
                     [](char c) { return isAsciiLetterOrDigit(c) || c == '.' || c == '-'; });
}

bool isValidTeamIdentifier(std::string_view team) {
  return team.size() == kTeamLength && std::all_of(team.begin(), team.end(), [](char c) {
           return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

std::string signingRequirement(std::string_view identifier, std::string_view team) {
  if (!isValidApplicationIdentifier(identifier) || !isValidTeamIdentifier(team)) {
    fail(BrokerIssue::signingRequired);
  }
  std::string text = "identifier \"";
  text += identifier;
  text += "\" and anchor apple generic and certificate leaf[subject.OU] = \"";
  text += team;
  text += "\"";
  return text;
}

}  // namespace zarvopr
