#pragma once

#include <boost/json/value.hpp>
#include <iosfwd>
#include <string>

#include "BrokerConnection.h"
#include "CommandLine.h"

namespace zarvopr::client {

struct CommandContext {
  BrokerConnection& broker;
  std::ostream& out;
  std::ostream& err;
  bool json = false;  // print the raw record instead of the human form
};

// The account the broker works as, which every write names and passes on.
struct Identity {
  std::string login;
  std::string accountID;
};

// The record of a successful reply; throws ClientError with the explanation
// of a failure.
std::string requireData(const BrokerReply& reply);
void requireSuccess(const BrokerReply& reply);
boost::json::object parseRecord(const std::string& json);
Identity currentIdentity(CommandContext& context);

int accountsCommand(CommandContext& context, CommandLine& line);
int useCommand(CommandContext& context, CommandLine& line);
int statusCommand(CommandContext& context, CommandLine& line);
int inboxCommand(CommandContext& context, CommandLine& line);
int followCommand(CommandContext& context, CommandLine& line);
int showCommand(CommandContext& context, CommandLine& line);
int commentCommand(CommandContext& context, CommandLine& line);
int rerequestCommand(CommandContext& context, CommandLine& line);
int rerunCommand(CommandContext& context, CommandLine& line);
int closeCommand(CommandContext& context, CommandLine& line);
int reviewCommand(CommandContext& context, CommandLine& line);
int resolveCommand(CommandContext& context, CommandLine& line);

}  // namespace zarvopr::client
