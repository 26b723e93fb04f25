#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace zarvopr {

// A gh release number as `gh --version` prints it ("gh version 2.23.0 (…)").
struct GHVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;

  auto operator<=>(const GHVersion&) const = default;
  std::string text() const;

  // "MAJOR.MINOR.PATCH", each part 1 to 6 decimal digits; a pre-release or
  // build suffix after "-" or "+" is allowed and ignored.
  static std::optional<GHVersion> parse(std::string_view text);

  // The word after "gh version " on the first line of `gh --version`, when
  // it is 1 to 64 printable ASCII characters ("2.23.0", "DEV"); nothing
  // otherwise.
  static std::optional<std::string> announced(std::string_view output);
};

}  // namespace zarvopr
