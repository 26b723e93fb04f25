// review and resolve.

#include <chrono>
#include <map>
#include <ostream>
#include <thread>

#include "ClientError.h"
#include "Commands.h"
#include "InboxCache.h"
#include "JsonFields.h"
#include "ReviewTarget.h"
#include "TerminalText.h"
#include "wire/ApprovalReason.h"
#include "wire/ReviewVerdict.h"

namespace zarvopr::client {

namespace {

// The broker checks the review against the revision the user saw, which the
// last inbox shown remembers for each ticket.
InboxCache::Entry rowFor(const std::string& ticket, const std::optional<std::string>& revision) {
  auto entry = InboxCache::load(InboxCache::defaultPath()).byTicket(ticket);
  if (!entry && !revision) {
    throw ClientError("unknown ticket " + terminal::singleLine(ticket) +
                      ": run zarvopr inbox --tickets and use a ticket from it");
  }
  InboxCache::Entry row = entry.value_or(InboxCache::Entry{});
  row.ticket = ticket;
  if (revision) row.revision = *revision;
  return row;
}

std::string describe(const InboxCache::Entry& row) {
  if (row.repository.empty()) return "ticket " + terminal::singleLine(row.ticket);
  return terminal::singleLine(row.repository) + "#" + std::to_string(row.number);
}

// The broker spaces inbox loads 10 s apart, and the inbox the user just listed
// was one of them.
std::string freshPage(CommandContext& context) {
  constexpr int kAttempts = 12;
  for (int attempt = 1;; ++attempt) {
    BrokerReply reply = context.broker.loadInbox("", "", false);
    if (reply.failure && *reply.failure == "refreshTooSoon" && attempt < kAttempts) {
      if (attempt == 1) context.err << "Waiting for the broker to allow an inbox refresh…\n";
      std::this_thread::sleep_for(std::chrono::seconds(1));
      continue;
    }
    requireData(reply);
    return *reply.data;
  }
}

// A row with a live ticket of this connection; a bare ticket given with
// --revision and unknown to the cache is sent as it is.
InboxCache::Entry liveRow(CommandContext& context, const InboxCache::Entry& seen) {
  if (seen.repository.empty()) return seen;
  auto row = reviewTarget(seen, InboxCache::fromPage(freshPage(context)));
  if (!row) {
    throw ClientError(describe(seen) + " is no longer in your inbox: run zarvopr inbox");
  }
  return *row;
}

ReviewRow reasonRow(const InboxCache::Entry& entry) {
  ReviewRow row;
  row.repository = entry.repository;
  row.number = entry.number;
  row.author = entry.author;
  row.revision = entry.revision;
  return row;
}

}  // namespace

int reviewCommand(CommandContext& context, CommandLine& line) {
  static const std::map<std::string, std::string> verdicts{
      {"approve", "approve"}, {"request-changes", "requestChanges"}, {"comment", "comment"}};
  auto body = line.option("-m", "--body");
  auto revision = line.option("--revision");
  auto words =
      line.positionals(2, 2, "zarvopr review TICKET approve|request-changes|comment [-m TEXT]");
  auto verdict = verdicts.find(words[1]);
  if (verdict == verdicts.end()) {
    throw ClientError("the verdict is one of approve, request-changes, comment");
  }
  InboxCache::Entry row = rowFor(words[0], revision);
  Identity identity = currentIdentity(context);
  context.err << "Reviewing " << describe(row) << " as @" << terminal::singleLine(identity.login)
              << (verdict->second == "comment" ? "" : " (confirm when asked)") << "\n";
  row = liveRow(context, row);
  auto confirmed = reviewVerdictFromWire(verdict->second);
  if (confirmed && *confirmed != ReviewVerdict::comment && !row.repository.empty()) {
    // The text the broker hands the dialog, which shows its own fixed message
    // wherever polkit does not take the broker's.
    context.err << "Confirm: " << approvalReason(reasonRow(row), *confirmed) << "\n";
  }
  requireSuccess(
      context.broker.review(row.ticket, row.revision, verdict->second, body.value_or("")));
  static const std::map<std::string, std::string> done{
      {"approve", "Approved"}, {"requestChanges", "Requested changes on"}, {"comment", "Reviewed"}};
  context.out << "✓ " << done.at(verdict->second) << " " << describe(row) << "\n";
  return 0;
}

int resolveCommand(CommandContext& context, CommandLine& line) {
  auto revision = line.option("--revision");
  auto words = line.positionals(1, 1, "zarvopr resolve TICKET [--json]");
  InboxCache::Entry row = liveRow(context, rowFor(words[0], revision));
  std::string json = requireData(context.broker.resolveUncertainApproval(row.ticket, row.revision));
  if (context.json) {
    context.out << json << "\n";
    return 0;
  }
  bool approved = fields::boolean(parseRecord(json), "approved");
  context.out << (approved ? "✓ GitHub shows the approval of " : "✗ GitHub shows no approval of ")
              << describe(row) << "\n";
  return 0;
}

}  // namespace zarvopr::client
