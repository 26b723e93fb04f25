#include "cli/GHAuthStatusText.h"

#include <array>
#include <string>

#include "wire/Text.h"

namespace zarvopr {
namespace {

using Entry = GHAccountListing::Entry;
using Entries = std::vector<Entry>;

std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool cutPrefix(std::string_view& text, std::string_view prefix) {
  if (!text.starts_with(prefix)) return false;
  text.remove_prefix(prefix.size());
  return true;
}

// "LOGIN (SOURCE)": the login, which holds no space, or nothing. The source
// (a file path, "keyring", a variable name) is not looked at.
std::optional<std::string> loginBeforeSource(std::string_view rest) {
  auto open = rest.find(" (");
  if (open == std::string_view::npos || !rest.ends_with(')')) return std::nullopt;
  auto login = rest.substr(0, open);
  if (login.find(' ') != std::string_view::npos) return std::nullopt;
  return std::string(login);
}

struct Heading {
  std::optional<Entry> entry;  // absent for an account gh could not name
  bool activeLineFollows = true;
};

std::optional<Heading> entryHeading(std::string_view line, const std::string& host) {
  struct Shape {
    std::string_view lead;
    std::string_view state;
  };
  static constexpr std::array<Shape, 3> kShapes = {{
      {"  \u2713 Logged in to ", "success"},
      {"  X Failed to log in to ", "error"},
      {"  X Timeout trying to log in to ", "timeout"},
  }};
  for (const auto& shape : kShapes) {
    auto rest = line;
    if (!cutPrefix(rest, shape.lead) || !cutPrefix(rest, host)) continue;
    if (cutPrefix(rest, " account ")) {
      auto login = loginBeforeSource(rest);
      if (!login || login->empty()) return std::nullopt;
      return Heading{Entry{*login, false, std::string(shape.state)}};
    }
    // A token from an environment variable: gh names no account.
    if (shape.state != "success" && rest.starts_with(" using token (") && rest.ends_with(')')) {
      return Heading{};
    }
    return std::nullopt;
  }
  // 2.40's own time-out line, without an account or an active line.
  if (line == "  X " + host + ": timeout trying to connect to host") {
    return Heading{std::nullopt, false};
  }
  return std::nullopt;
}

std::optional<bool> activeLine(std::string_view line) {
  if (line == "  - Active account: true") return true;
  if (line == "  - Active account: false") return false;
  return std::nullopt;
}

bool isDetail(std::string_view line) {
  return line.starts_with("  - ") || line.starts_with("  ! ");
}

std::optional<Entries> accountPerEntry(const std::vector<std::string_view>& lines,
                                       const std::string& host) {
  Entries entries;
  bool headings = false;
  bool inEntry = false;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto line = lines[i];
    if (line.empty()) {
      inEntry = false;
    } else if (auto heading = entryHeading(line, host)) {
      if (heading->activeLineFollows) {
        auto active = i + 1 < lines.size() ? activeLine(lines[i + 1]) : std::nullopt;
        if (!active) return std::nullopt;
        if (heading->entry) heading->entry->active = *active;
        ++i;
      }
      if (heading->entry) entries.push_back(std::move(*heading->entry));
      headings = inEntry = true;
    } else if (!inEntry || !isDetail(line)) {
      return std::nullopt;
    }
  }
  if (!headings) return std::nullopt;
  return entries;
}

std::optional<Entries> singleAccount(const std::vector<std::string_view>& lines,
                                     const std::string& host, bool succeeded) {
  const std::string loggedIn = "  \u2713 Logged in to " + host + " as ";
  std::optional<std::string> login;
  int loggedInLines = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    auto line = lines[i];
    if (line.empty()) continue;
    auto rest = line;
    if (cutPrefix(rest, loggedIn)) {
      ++loggedInLines;
      login = loginBeforeSource(rest);
      if (!login) return std::nullopt;
    } else if (!line.starts_with("  \u2713 ") && !line.starts_with("  X ") &&
               !line.starts_with("  - ")) {
      return std::nullopt;
    }
  }
  if (loggedInLines > 1) return std::nullopt;
  // A failure may even print the line with an empty login (the check of the
  // token passed, the query for the login did not).
  if (!succeeded) return Entries{};
  if (loggedInLines == 0 || login->empty()) return std::nullopt;
  return Entries{Entry{*login, true, "success"}};
}

}  // namespace

std::optional<Entries> GHAuthStatusText::entries(std::string_view text, std::string_view host,
                                                 Form form, bool succeeded) {
  auto lines = linesOf(text);
  const std::string name(host);
  if (lines.empty() || lines.front() != name) return std::nullopt;
  if (form == Form::accountPerEntry) return accountPerEntry(lines, name);
  return singleAccount(lines, name, succeeded);
}

bool GHAuthStatusText::saysSignedOut(std::string_view text, std::string_view host) {
  const std::string name(host);
  const std::array<std::string, 4> messages = {
      "You are not logged into any GitHub hosts. Run gh auth login to authenticate.",
      "You are not logged into any GitHub hosts. To log in, run: gh auth login",
      "Hostname \"" + name + "\" not found among authenticated GitHub hosts",
      "You are not logged into any accounts on " + name,
  };
  auto trimmed = text::trimWhitespace(text);
  for (const auto& message : messages) {
    if (trimmed == message) return true;
  }
  return false;
}

}  // namespace zarvopr
