#include "wire/RepositoryName.h"

#include <algorithm>

#include "wire/Failure.h"
#include "wire/Text.h"

namespace zarvopr {
namespace {

constexpr size_t kMaxPartLength = 100;

bool isValidPart(std::string_view part) {
  if (part.empty() || part.size() > kMaxPartLength || part == "." || part == "..") return false;
  return std::all_of(part.begin(), part.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
  });
}

// The canonical text, or empty when `input` is not a repository name.
std::string canonicalText(std::string_view input) {
  std::string text = text::lowercase(text::trimWhitespace(input));
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return {};
  const std::string_view whole(text);
  if (!isValidPart(whole.substr(0, slash)) || !isValidPart(whole.substr(slash + 1))) return {};
  return text;
}

}  // namespace

RepositoryName RepositoryName::canonical(std::string_view input) {
  std::string text = canonicalText(input);
  if (text.empty()) fail(BrokerIssue::repositoryInput);
  return RepositoryName(std::move(text));
}

bool RepositoryName::isValid(std::string_view input) { return !canonicalText(input).empty(); }

std::string_view RepositoryName::owner() const {
  return std::string_view(value_).substr(0, value_.find('/'));
}

std::string_view RepositoryName::name() const {
  return std::string_view(value_).substr(value_.find('/') + 1);
}

std::vector<RepositoryName> canonicalRepositoryList(const std::vector<std::string>& input) {
  constexpr size_t kMaxRepositories = 20;
  if (input.empty() || input.size() > kMaxRepositories) fail(BrokerIssue::repositoryInput);
  std::vector<RepositoryName> names;
  names.reserve(input.size());
  for (const auto& entry : input) names.push_back(RepositoryName::canonical(entry));
  // std::string compares bytes, and UTF-8 byte order is code-point order.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

}  // namespace zarvopr
