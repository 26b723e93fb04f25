// inbox and follow.

#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "ClientError.h"
#include "Commands.h"
#include "InboxCache.h"
#include "JsonFields.h"
#include "TerminalText.h"

namespace zarvopr::client {

namespace {

using terminal::singleLine;

constexpr size_t kGap = 2;
constexpr size_t kNarrowestTitle = 12;

std::string buildText(const std::string& status) {
  if (status == "success") return "✓ passing";
  if (status == "failure") return "✗ failing";
  if (status == "pending") return "• pending";
  return "- no checks";
}

std::string reviewText(const boost::json::object& row) {
  const auto* review = row.if_contains("viewerReview");
  if (review == nullptr || !review->is_object()) {
    return fields::boolean(row, "requested") ? "review requested" : "";
  }
  std::string state = fields::text(review->get_object(), "state");
  std::string text = state == "changesRequested" ? "changes requested" : singleLine(state);
  if (fields::boolean(review->get_object(), "newComments")) text += ", new comments";
  return text;
}

// A destination the provider marked as the preview, else the first one a
// recognised deployment links to.
std::optional<std::string> previewLink(const boost::json::object& row) {
  std::optional<std::string> first;
  for (const auto& deployment : fields::array(row, "deployments")) {
    if (!deployment.is_object()) continue;
    for (const auto& destination : fields::array(deployment.get_object(), "destinations")) {
      if (!destination.is_object()) continue;
      const auto& link = destination.get_object();
      if (fields::text(link, "role") == "preview") return fields::text(link, "url");
      if (!first) first = fields::optionalText(link, "url");
    }
  }
  return first;
}

struct Line {
  std::string ticket;
  std::string reference;
  std::string title;
  std::string author;
  std::string build;
  std::string review;
  std::optional<std::string> preview;
};

// Appends into a fresh string: g++ 12 -O3 reports both `"literal" + std::string&&`
// and a literal assigned into an empty string as overlapping copies (-Wrestrict).
std::string joined(std::string_view prefix, std::string_view text) {
  std::string out;
  out.reserve(prefix.size() + text.size());
  out.append(prefix);
  out.append(text);
  return out;
}

Line lineOf(const boost::json::object& row) {
  Line line;
  line.ticket = singleLine(fields::text(row, "id"));
  line.reference = singleLine(fields::text(row, "repository")) + "#" +
                   std::to_string(fields::integer(row, "number"));
  line.title = joined(fields::boolean(row, "isDraft") ? "[draft] " : "",
                      singleLine(fields::text(row, "title")));
  line.author = joined("@", singleLine(fields::text(row, "author")));
  line.build = buildText(fields::text(row, "buildStatus"));
  line.review = reviewText(row);
  if (auto link = previewLink(row)) line.preview = singleLine(*link);
  return line;
}

int groupOf(const boost::json::object& row) {
  if (fields::boolean(row, "requested")) return 0;
  if (fields::boolean(row, "isAuthor")) return 1;
  if (row.contains("viewerReview")) return 2;
  return 3;
}

const char* const kGroupTitles[] = {"Review requested", "Your pull requests", "Reviewed by you",
                                    "Open in followed repositories"};

struct Widths {
  size_t ticket = 0, reference = 0, title = 0, author = 0, build = 0, review = 0;
};

Widths widthsOf(const std::vector<Line>& lines) {
  Widths w;
  for (const auto& line : lines) {
    w.ticket = std::max(w.ticket, terminal::width(line.ticket));
    w.reference = std::max(w.reference, terminal::width(line.reference));
    w.title = std::max(w.title, terminal::width(line.title));
    w.author = std::max(w.author, terminal::width(line.author));
    w.build = std::max(w.build, terminal::width(line.build));
    w.review = std::max(w.review, terminal::width(line.review));
  }
  return w;
}

void printLine(std::ostream& out, const Line& line, const Widths& w, bool tickets,
               size_t titleWidth) {
  out << "  ";
  if (tickets) out << terminal::pad(line.ticket, w.ticket + kGap);
  out << terminal::pad(line.reference, w.reference + kGap);
  out << terminal::pad(terminal::fit(line.title, titleWidth), titleWidth + kGap);
  out << terminal::pad(line.author, w.author + kGap) << terminal::pad(line.build, w.build + kGap)
      << line.review << "\n";
  if (line.preview)
    out << "  " << std::string(tickets ? w.ticket + kGap : 0, ' ') << "↳ preview " << *line.preview
        << "\n";
}

// On a terminal the title takes what the other columns leave; elsewhere it
// is never cut.
size_t titleWidth(const Widths& w, bool tickets) {
  auto columns = terminal::columns();
  if (!columns) return w.title;
  size_t fixed = 2 + (tickets ? w.ticket + kGap : 0) + w.reference + kGap + kGap + w.author + kGap +
                 w.build + kGap + w.review;
  size_t room = *columns > fixed + kNarrowestTitle ? *columns - fixed : kNarrowestTitle;
  return std::min(room, w.title);
}

void printPage(CommandContext& context, const boost::json::object& page, bool tickets) {
  auto& out = context.out;
  std::vector<std::vector<Line>> groups(4);
  std::vector<Line> all;
  for (const auto& row : fields::array(page, "rows")) {
    if (!row.is_object()) continue;
    groups[static_cast<size_t>(groupOf(row.get_object()))].push_back(lineOf(row.get_object()));
    all.push_back(groups[static_cast<size_t>(groupOf(row.get_object()))].back());
  }
  out << "Open pull requests for @" << singleLine(fields::text(page, "account")) << "\n";
  if (all.empty()) out << "\n  nothing to show\n";
  Widths widths = widthsOf(all);
  auto title = titleWidth(widths, tickets);
  for (size_t group = 0; group < groups.size(); ++group) {
    if (groups[group].empty()) continue;
    out << "\n" << kGroupTitles[group] << "\n";
    for (const auto& line : groups[group]) printLine(out, line, widths, tickets, title);
  }
  const auto& limit = fields::object(page, "limit");
  if (auto more = fields::number(limit, "notLoaded"); more && *more > 0) {
    out << "\n  … " << static_cast<int64_t>(*more) << " more not loaded\n";
  }
}

std::string progressText(const CallProgress& progress) {
  std::string text = "Loading inbox…";
  if (progress.repositoriesTotal) {
    text += " " + std::to_string(*progress.repositoriesDone) + " of " +
            std::to_string(*progress.repositoriesTotal) + " repositories,";
  }
  return text + " " + std::to_string(static_cast<int64_t>(progress.elapsedSeconds)) + " s";
}

// On a terminal, one line that tells how long the load has run; it is gone
// again however the load ends.
std::string loadPage(CommandContext& context, bool deployments) {
  if (!isatty(STDERR_FILENO)) return requireData(context.broker.loadInbox("", "", deployments));
  auto& err = context.err;
  err << "Loading inbox…" << std::flush;
  struct ClearLine {
    std::ostream& err;
    ~ClearLine() { err << "\r\033[K" << std::flush; }
  } clear{err};
  BrokerReply reply = context.broker.loadInbox("", "", deployments, [&](const CallProgress& now) {
    err << "\r\033[K" << progressText(now) << std::flush;
  });
  return requireData(reply);
}

}  // namespace

int inboxCommand(CommandContext& context, CommandLine& line) {
  bool deployments = line.flag("--deployments");
  bool tickets = line.flag("--tickets");
  line.positionals(0, 0, "zarvopr inbox [--deployments] [--tickets] [--json]");
  std::string json = loadPage(context, deployments);
  InboxCache::fromPage(json).save(InboxCache::defaultPath());
  if (context.json) {
    context.out << json << "\n";
    return 0;
  }
  printPage(context, parseRecord(json), tickets);
  return 0;
}

int followCommand(CommandContext& context, CommandLine& line) {
  bool clear = line.flag("--clear");
  auto repositories = line.positionals(clear ? 0 : 1, clear ? 0 : 20,
                                       "zarvopr follow OWNER/REPO... | zarvopr follow --clear");
  Identity identity = currentIdentity(context);
  context.err << "Following as @" << singleLine(identity.login) << "…\n";
  requireSuccess(context.broker.setRepositories(repositories, identity.login, identity.accountID));
  if (clear) {
    context.out << "✓ Following every repository you are involved in\n";
  } else {
    context.out << "✓ Following " << repositories.size()
                << (repositories.size() == 1 ? " repository\n" : " repositories\n");
  }
  return 0;
}

}  // namespace zarvopr::client
