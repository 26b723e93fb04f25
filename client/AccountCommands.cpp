// accounts, use, status, and the helpers every command shares.

#include <boost/json/parse.hpp>
#include <ostream>

#include "ClientError.h"
#include "Commands.h"
#include "FailureExplanation.h"
#include "JsonFields.h"
#include "TerminalText.h"

namespace zarvopr::client {

using terminal::singleLine;

std::string requireData(const BrokerReply& reply) {
  if (reply.failure) throw ClientError(explainFailure(*reply.failure));
  if (!reply.data) throw ClientError("the broker sent an empty reply");
  // Records are printed as they are with --json; GitHub text inside them
  // must not reach the terminal raw.
  return terminal::escapedJson(*reply.data);
}

void requireSuccess(const BrokerReply& reply) {
  if (reply.failure) throw ClientError(explainFailure(*reply.failure));
}

boost::json::object parseRecord(const std::string& json) {
  boost::system::error_code error;
  auto value = boost::json::parse(json, error);
  if (error || !value.is_object()) throw ClientError("the broker sent a malformed record");
  return value.get_object();
}

Identity currentIdentity(CommandContext& context) {
  auto summary = parseRecord(requireData(context.broker.connectionInfo()));
  Identity identity{fields::text(summary, "account"), fields::text(summary, "accountID")};
  if (identity.login.empty() || identity.accountID.empty()) {
    throw ClientError("the broker has no account to act as: run zarvopr accounts");
  }
  return identity;
}

namespace {

void printSummary(CommandContext& context, const boost::json::object& summary) {
  auto& out = context.out;
  out << "github (" << singleLine(fields::text(summary, "backend")) << ")\n";
  out << "  ✓ Logged in as " << singleLine(fields::text(summary, "account"));
  if (auto id = fields::optionalText(summary, "accountID")) out << " (" << singleLine(*id) << ")";
  out << "\n";
  const auto& environment = fields::object(summary, "cliEnvironment");
  std::string path = fields::text(summary, "cliPath");
  if (path.empty()) path = fields::text(environment, "executablePath");
  out << "  gh: " << (path.empty() ? "not found" : singleLine(path));
  if (auto version = fields::optionalText(environment, "version")) {
    out << " (version " << singleLine(*version) << ")";
  }
  if (auto oldest = fields::optionalText(environment, "oldestWorkingVersion")) {
    out << ": gh " << singleLine(*oldest) << " or later is needed";
  }
  out << "\n";
  if (auto host = fields::optionalText(environment, "githubHost")) {
    out << "  host: " << singleLine(*host) << "\n";
  }
  if (!environment.empty()) {
    out << "  config: " << singleLine(fields::text(environment, "configDirectory"))
        << (fields::boolean(environment, "configurationPresent") ? "" : " (missing)") << "\n";
  }
  const auto& repositories = fields::array(summary, "repositories");
  if (repositories.empty()) {
    out << "  following: every repository you are involved in\n";
    return;
  }
  out << "  following:";
  for (const auto& repository : repositories) {
    if (repository.is_string()) out << " " << singleLine(repository.get_string());
  }
  out << "\n";
}

}  // namespace

int accountsCommand(CommandContext& context, CommandLine& line) {
  line.positionals(0, 0, "zarvopr accounts [--json]");
  std::string json = requireData(context.broker.availableAccounts());
  if (context.json) {
    context.out << json << "\n";
    return 0;
  }
  auto choices = parseRecord(json);
  auto active = fields::optionalText(choices, "active");
  const auto& logins = fields::array(choices, "logins");
  if (logins.empty()) {
    context.out << "no gh accounts: run gh auth login\n";
    return 0;
  }
  for (const auto& login : logins) {
    if (!login.is_string()) continue;
    bool isActive = active && *active == login.get_string();
    context.out << (isActive ? "* " : "  ") << singleLine(login.get_string())
                << (isActive ? " (active)" : "") << "\n";
  }
  return 0;
}

int useCommand(CommandContext& context, CommandLine& line) {
  auto words = line.positionals(1, 1, "zarvopr use LOGIN [--json]");
  std::string json = requireData(context.broker.selectAccount(words[0], ""));
  if (context.json) {
    context.out << json << "\n";
    return 0;
  }
  auto summary = parseRecord(json);
  context.out << "✓ Now working as " << singleLine(fields::text(summary, "account")) << "\n";
  return 0;
}

int statusCommand(CommandContext& context, CommandLine& line) {
  line.positionals(0, 0, "zarvopr status [--json]");
  std::string json = requireData(context.broker.connectionInfo());
  if (context.json) {
    context.out << json << "\n";
    return 0;
  }
  printSummary(context, parseRecord(json));
  return 0;
}

}  // namespace zarvopr::client
