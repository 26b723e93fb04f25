// zarvopr: the command-line client of zarvopr-broker.

#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "BrokerConnection.h"
#include "ClientError.h"
#include "CommandLine.h"
#include "Commands.h"

using namespace zarvopr::client;

namespace {

using Command = std::function<int(CommandContext&, CommandLine&)>;

const std::map<std::string, Command>& commands() {
  static const std::map<std::string, Command> table{
      {"accounts", accountsCommand}, {"use", useCommand},
      {"status", statusCommand},     {"inbox", inboxCommand},
      {"follow", followCommand},     {"show", showCommand},
      {"comment", commentCommand},   {"rerequest", rerequestCommand},
      {"rerun", rerunCommand},       {"close", closeCommand},
      {"review", reviewCommand},     {"resolve", resolveCommand},
  };
  return table;
}

constexpr const char* kUsage =
    "Work your GitHub pull requests through zarvopr-broker.\n"
    "\n"
    "USAGE\n"
    "  zarvopr <command> [flags]\n"
    "\n"
    "ACCOUNT COMMANDS\n"
    "  accounts                       the gh accounts signed in\n"
    "  use LOGIN                      work as LOGIN\n"
    "  status                         account, gh and followed repositories\n"
    "\n"
    "INBOX COMMANDS\n"
    "  inbox [--deployments] [--tickets]\n"
    "  follow OWNER/REPO...           follow up to 20 repositories\n"
    "  follow --clear                 follow every repository you are involved in\n"
    "\n"
    "PULL REQUEST COMMANDS\n"
    "  show OWNER/REPO#N\n"
    "  comment OWNER/REPO#N -m TEXT\n"
    "  rerequest OWNER/REPO#N --user U --team T\n"
    "  rerun OWNER/REPO#N RUN_ID\n"
    "  close OWNER/REPO#N [--yes]\n"
    "  review TICKET approve|request-changes|comment [-m TEXT]\n"
    "  resolve TICKET                 settle an approval whose outcome was unknown\n"
    "\n"
    "FLAGS\n"
    "  --json                         print the broker's record as it is\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> words(argv + 1, argv + argc);
  if (words.empty() || words[0] == "help" || words[0] == "--help" || words[0] == "-h") {
    std::cout << kUsage;
    return words.empty() ? 1 : 0;
  }
  auto command = commands().find(words[0]);
  if (command == commands().end()) {
    std::cerr << "unknown command \"" << words[0] << "\" for \"zarvopr\"\n\n" << kUsage;
    return 1;
  }
  try {
    CommandLine line(std::vector<std::string>(words.begin() + 1, words.end()));
    bool json = line.flag("--json");
    BrokerConnection broker;
    CommandContext context{broker, std::cout, std::cerr, json};
    return command->second(context, line);
  } catch (const ClientError& error) {
    std::cerr << "X " << error.what() << "\n";
    return 1;
  }
}
