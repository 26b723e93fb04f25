// show, comment, rerequest, rerun, close.

#include <unistd.h>

#include <boost/json/serialize.hpp>
#include <charconv>
#include <iostream>
#include <map>
#include <ostream>

#include "ClientError.h"
#include "Commands.h"
#include "InboxCache.h"
#include "JsonFields.h"
#include "PullReference.h"
#include "TerminalText.h"

namespace zarvopr::client {

namespace {

using terminal::singleLine;

struct Target {
  PullReference reference;
  std::string pullID;
};

// The broker names a pull request by its node id as well, which the inbox
// carries; look there when the cache does not know it.
std::string pullIDFor(CommandContext& context, const PullReference& reference,
                      const Identity& identity) {
  auto path = InboxCache::defaultPath();
  if (auto entry = InboxCache::load(path).byPull(reference.repository, reference.number)) {
    return entry->pullID;
  }
  std::string page =
      requireData(context.broker.loadInbox(identity.login, identity.accountID, false));
  InboxCache cache = InboxCache::fromPage(page);
  cache.save(path);
  if (auto entry = cache.byPull(reference.repository, reference.number)) return entry->pullID;
  throw ClientError(reference.display() +
                    " is not in your inbox: follow its repository (zarvopr follow OWNER/REPO)"
                    " or pass --id NODE_ID");
}

boost::json::object detailOf(CommandContext& context, const Target& target,
                             const Identity& identity, std::string* json = nullptr) {
  std::string text =
      requireData(context.broker.pullDetail(target.reference.repository, target.reference.number,
                                            target.pullID, identity.login, identity.accountID));
  if (json) *json = text;
  return parseRecord(text);
}

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string joined(const boost::json::array& values, const char* key = nullptr) {
  std::string text;
  for (const auto& value : values) {
    std::string item;
    if (value.is_string()) item = value.get_string();
    if (key && value.is_object()) item = fields::text(value.get_object(), key);
    if (item.empty()) continue;
    if (!text.empty()) text += ", ";
    text += singleLine(item);
  }
  return text;
}

std::string eventVerb(const boost::json::object& event) {
  static const std::map<std::string, std::string> verbs{
      {"opened", "opened this"},
      {"comment", "commented"},
      {"review", "reviewed"},
      {"commit", "pushed"},
      {"reviewRequested", "requested a review from"},
      {"reviewRequestRemoved", "removed the review request for"},
      {"readyForReview", "marked this ready for review"},
      {"convertedToDraft", "converted this to a draft"},
      {"forcePushed", "force-pushed"},
      {"labeled", "added the label"},
      {"unlabeled", "removed the label"},
      {"assigned", "assigned"},
      {"merged", "merged this"},
      {"closed", "closed this"},
      {"reopened", "reopened this"},
      {"reviewDismissed", "dismissed a review"},
  };
  std::string kind = fields::text(event, "kind");
  auto found = verbs.find(kind);
  std::string verb = found != verbs.end() ? found->second : singleLine(kind);
  // Appended piece by piece: `"literal" + std::string&&` trips a g++ 12 -O3
  // -Wrestrict false positive.
  if (auto state = fields::optionalText(event, "reviewState")) {
    verb += " (";
    verb += singleLine(*state);
    verb += ")";
  }
  if (auto revision = fields::optionalText(event, "revision")) {
    verb += " ";
    verb += singleLine(revision->substr(0, 7));
  }
  if (auto subject = fields::optionalText(event, "subject")) {
    verb += " ";
    verb += singleLine(*subject);
  }
  return verb;
}

void printEvent(std::ostream& out, const boost::json::object& event) {
  auto date = fields::number(event, "date");
  std::string actor = fields::text(event, "actor");
  out << "  " << terminal::pad(date ? fields::localDate(*date) : "", 16) << "  ";
  if (actor.empty()) {
    out << "someone";
  } else {
    out << "@" << singleLine(actor);
  }
  out << " " << eventVerb(event) << "\n";
  if (auto text = fields::optionalText(event, "text")) {
    std::string body = terminal::multiLine(*text);
    size_t start = 0;
    while (start <= body.size()) {
      size_t end = body.find('\n', start);
      if (end == std::string::npos) end = body.size();
      out << "      " << body.substr(start, end - start) << "\n";
      start = end + 1;
    }
    if (fields::boolean(event, "textTruncated")) out << "      …\n";
  }
}

void printDetail(std::ostream& out, const boost::json::object& detail) {
  out << singleLine(fields::text(detail, "repository")) << "#" << fields::integer(detail, "number")
      << "  " << upper(singleLine(fields::text(detail, "state")))
      << (fields::boolean(detail, "isDraft") ? "  DRAFT" : "") << "\n";
  out << singleLine(fields::text(detail, "baseRef")) << " ← "
      << singleLine(fields::text(detail, "headRef")) << " · "
      << fields::integer(detail, "commitCount") << " commits\n";
  if (auto labels = joined(fields::array(detail, "labels"), "name"); !labels.empty()) {
    out << "Labels: " << labels << "\n";
  }
  if (auto milestone = fields::optionalText(detail, "milestone")) {
    out << "Milestone: " << singleLine(*milestone) << "\n";
  }
  if (auto assignees = joined(fields::array(detail, "assignees")); !assignees.empty()) {
    out << "Assignees: " << assignees << "\n";
  }
  const auto& reviewers = fields::array(detail, "reviewers");
  if (!reviewers.empty()) out << "Reviewers:\n";
  for (const auto& reviewer : reviewers) {
    if (!reviewer.is_object()) continue;
    const auto& r = reviewer.get_object();
    std::string name =
        (fields::boolean(r, "isTeam") ? "team " : "@") + singleLine(fields::text(r, "name"));
    out << "  " << terminal::pad(name, 24) << " " << singleLine(fields::text(r, "status")) << "\n";
  }
  out << "\nTimeline";
  if (auto earlier = fields::integer(detail, "earlierEvents"); earlier > 0) {
    out << " (" << earlier << " earlier events not shown)";
  }
  out << "\n";
  for (const auto& event : fields::array(detail, "events")) {
    if (event.is_object()) printEvent(out, event.get_object());
  }
}

Identity announce(CommandContext& context, const char* doing) {
  Identity identity = currentIdentity(context);
  context.err << doing << " as @" << singleLine(identity.login) << "\n";
  return identity;
}

int act(CommandContext& context, const Target& target, const Identity& identity,
        const boost::json::value& action, const std::string& done) {
  requireSuccess(context.broker.pullAction(boost::json::serialize(action),
                                           target.reference.repository, target.reference.number,
                                           target.pullID, identity.login, identity.accountID));
  context.out << "✓ " << done << " " << target.reference.display() << "\n";
  return 0;
}

bool confirmed(CommandContext& context, const std::string& question) {
  context.err << question << " [y/N] " << std::flush;
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  return answer == "y" || answer == "Y" || answer == "yes";
}

}  // namespace

int showCommand(CommandContext& context, CommandLine& line) {
  auto id = line.option("--id");
  auto words = line.positionals(1, 1, "zarvopr show OWNER/REPO#N [--id NODE_ID] [--json]");
  Identity identity = currentIdentity(context);
  Target target{PullReference::parse(words[0]), {}};
  target.pullID = id ? *id : pullIDFor(context, target.reference, identity);
  std::string json;
  auto detail = detailOf(context, target, identity, &json);
  if (context.json) {
    context.out << json << "\n";
  } else {
    printDetail(context.out, detail);
  }
  return 0;
}

int commentCommand(CommandContext& context, CommandLine& line) {
  auto text = line.option("-m", "--body");
  auto id = line.option("--id");
  auto words = line.positionals(1, 1, "zarvopr comment OWNER/REPO#N -m TEXT");
  if (!text) throw ClientError("usage: zarvopr comment OWNER/REPO#N -m TEXT");
  Identity identity = announce(context, "Commenting");
  Target target{PullReference::parse(words[0]), {}};
  target.pullID = id ? *id : pullIDFor(context, target.reference, identity);
  detailOf(context, target, identity);
  return act(context, target, identity,
             boost::json::object{{"comment", boost::json::object{{"_0", *text}}}}, "Commented on");
}

int rerequestCommand(CommandContext& context, CommandLine& line) {
  auto users = line.options("--user");
  auto teams = line.options("--team");
  auto id = line.option("--id");
  auto words = line.positionals(1, 1, "zarvopr rerequest OWNER/REPO#N --user U... --team T...");
  if (users.empty() && teams.empty()) {
    throw ClientError("name at least one --user or --team to ask again");
  }
  Identity identity = announce(context, "Re-requesting reviews");
  Target target{PullReference::parse(words[0]), {}};
  target.pullID = id ? *id : pullIDFor(context, target.reference, identity);
  detailOf(context, target, identity);
  boost::json::array userList(users.begin(), users.end());
  boost::json::array teamList(teams.begin(), teams.end());
  return act(context, target, identity,
             boost::json::object{{"rerequestReviews",
                                  boost::json::object{{"users", userList}, {"teams", teamList}}}},
             "Re-requested reviews on");
}

int rerunCommand(CommandContext& context, CommandLine& line) {
  auto id = line.option("--id");
  auto words = line.positionals(2, 2, "zarvopr rerun OWNER/REPO#N RUN_ID");
  int64_t run = 0;
  auto [end, error] = std::from_chars(words[1].data(), words[1].data() + words[1].size(), run);
  if (error != std::errc() || end != words[1].data() + words[1].size() || run <= 0) {
    throw ClientError("RUN_ID must be a workflow run number");
  }
  Identity identity = announce(context, "Re-running failed jobs");
  Target target{PullReference::parse(words[0]), {}};
  target.pullID = id ? *id : pullIDFor(context, target.reference, identity);
  detailOf(context, target, identity);
  return act(context, target, identity,
             boost::json::object{{"rerunFailedJobs", boost::json::object{{"runID", run}}}},
             "Re-ran the failed jobs of run " + words[1] + " for");
}

int closeCommand(CommandContext& context, CommandLine& line) {
  bool yes = line.flag("--yes");
  auto id = line.option("--id");
  auto words = line.positionals(1, 1, "zarvopr close OWNER/REPO#N [--yes]");
  Identity identity = announce(context, "Closing");
  Target target{PullReference::parse(words[0]), {}};
  target.pullID = id ? *id : pullIDFor(context, target.reference, identity);
  auto detail = detailOf(context, target, identity);
  if (fields::text(detail, "state") != "open") {
    throw ClientError(target.reference.display() + " is not open");
  }
  if (!yes) {
    if (!isatty(STDIN_FILENO)) throw ClientError("not a terminal: pass --yes to close");
    if (!confirmed(context, "Close " + target.reference.display() + " as @" +
                                singleLine(identity.login) + "?")) {
      context.err << "not closed\n";
      return 1;
    }
  }
  return act(context, target, identity, boost::json::object{{"close", boost::json::object{}}},
             "Closed");
}

}  // namespace zarvopr::client
