#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarvopr {

// A repository as owner "/" name in canonical form: trimmed, lower case,
// two parts of 1 to 100 characters from [a-z0-9._-], neither "." nor "..".
class RepositoryName {
 public:
  // Throws BrokerFailure(repositoryInput) when `input` is not a repository name.
  static RepositoryName canonical(std::string_view input);
  static bool isValid(std::string_view input);

  const std::string& value() const { return value_; }
  std::string_view owner() const;
  std::string_view name() const;

  auto operator<=>(const RepositoryName&) const = default;

 private:
  explicit RepositoryName(std::string value) : value_(std::move(value)) {}
  std::string value_;
};

// The repository-list rule: 1 to 20 entries, each made canonical, duplicates
// removed, sorted ascending. Throws BrokerFailure(repositoryInput).
std::vector<RepositoryName> canonicalRepositoryList(const std::vector<std::string>& input);

}  // namespace zarvopr
