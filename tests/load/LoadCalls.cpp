#include "LoadCalls.h"

#include <systemd/sd-bus.h>

#include <cstdio>
#include <functional>
#include <iostream>
#include <map>
#include <stdexcept>

namespace zarvopr::load {
namespace {

Argument text(std::string value) {
  Argument argument;
  argument.text = std::move(value);
  return argument;
}
Argument number(int64_t value) {
  Argument argument;
  argument.type = 'x';
  argument.number = value;
  return argument;
}
Argument flag(bool value) {
  Argument argument;
  argument.type = 'b';
  argument.flag = value;
  return argument;
}
Argument bytes(std::string value) {
  Argument argument;
  argument.type = 'y';
  argument.text = std::move(value);
  return argument;
}
Argument strings(std::vector<std::string> value) {
  Argument argument;
  argument.type = 'a';
  argument.list = std::move(value);
  return argument;
}

template <typename T>
const T& pick(std::mt19937_64& random, const std::vector<T>& choices) {
  return choices[std::uniform_int_distribution<size_t>(0, choices.size() - 1)(random)];
}

std::string randomTicket(std::mt19937_64& random) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%08X-%04X-4%03X-8%03X-%012llX", unsigned(random()),
                unsigned(random() & 0xffff), unsigned(random() & 0xfff), unsigned(random() & 0xfff),
                (unsigned long long)(random() & 0xffffffffffffull));
  return buffer;
}

using Planner = std::function<CallPlan(std::mt19937_64&, const Options&)>;

CallPlan selectAccount(std::mt19937_64& random, const Options& o) {
  auto [login, expected] =
      pick<std::pair<std::string, std::string>>(random, {{o.login, ""},
                                                         {o.login, o.accountID},
                                                         {"no such login!", ""},
                                                         {"", ""},
                                                         {o.login, "not/an=id?"}});
  return {"SelectAccount", {text(login), text(expected)}};
}

CallPlan setRepositories(std::mt19937_64& random, const Options& o) {
  std::vector<std::vector<std::string>> lists = {
      {}, {"no slash"}, std::vector<std::string>(21, "")};
  for (int index = 0; index < 21; ++index) lists.back()[index] = "o/r" + std::to_string(index);
  if (o.writes) lists.push_back({o.repository});
  auto [login, expected] = pick<std::pair<std::string, std::string>>(
      random, {{"", ""}, {o.login, ""}, {o.login, o.accountID}});
  return {"SetRepositories", {strings(pick(random, lists)), text(login), text(expected)}};
}

CallPlan loadInbox(std::mt19937_64& random, const Options& o) {
  auto [login, expected] = pick<std::pair<std::string, std::string>>(
      random, {{"", ""}, {o.login, o.accountID}, {o.login, ""}, {"", o.accountID}});
  return {"LoadInbox", {text(login), text(expected), flag(random() % 2 == 0)}};
}

CallPlan pullDetail(std::mt19937_64& random, const Options& o) {
  auto [repository, pull, pullID] = pick<std::tuple<std::string, int64_t, std::string>>(
      random, {{o.repository, o.number, o.pullID},
               {o.repository, -1, o.pullID},
               {"Not A Repository", o.number, o.pullID},
               {o.repository, o.number, std::string(300, 'A')}});
  return {"PullDetail", {text(repository), number(pull), text(pullID), text(""), text("")}};
}

CallPlan pullAction(std::mt19937_64& random, const Options& o) {
  std::string action = pick<std::string>(
      random, {R"({"comment":{"_0":"Looks good to me"}})", R"({"close":{}})",
               R"({"comment":{"_0":"   "}})", R"({"close":{},"comment":{"_0":"x"}})", "{",
               R"({"rerunFailedJobs":{"runID":0}})", std::string(300001, ' ')});
  return {
      "PullAction",
      {bytes(action), text(o.repository), number(o.number), text(o.pullID), text(""), text("")}};
}

CallPlan review(std::mt19937_64& random, const Options&) {
  std::string verdict = pick<std::string>(random, {"comment", "approve", "Approve", ""});
  std::string revision = pick<std::string>(random, {std::string(40, 'a'), "HEAD"});
  return {"Review", {text(randomTicket(random)), text(revision), text(verdict), text("LGTM")}};
}

CallPlan resolveUncertain(std::mt19937_64& random, const Options&) {
  std::string ticket = random() % 2 ? randomTicket(random) : "not a ticket";
  return {"ResolveUncertainApproval", {text(ticket), text(std::string(40, 'b'))}};
}

const std::vector<std::pair<std::string, Planner>>& planners() {
  static const std::vector<std::pair<std::string, Planner>> all = {
      {"AvailableAccounts",
       [](auto&, auto&) {
         return CallPlan{"AvailableAccounts", {}};
       }},
      {"SelectAccount", selectAccount},
      {"SetRepositories", setRepositories},
      {"ConnectionInfo",
       [](auto&, auto&) {
         return CallPlan{"ConnectionInfo", {}};
       }},
      {"LoadInbox", loadInbox},
      {"PullDetail", pullDetail},
      {"PullAction", pullAction},
      {"Review", review},
      {"ResolveUncertainApproval", resolveUncertain},
  };
  return all;
}

}  // namespace

CallPlan planCall(std::mt19937_64& random, const Options& options) {
  if (options.oversized > 0) {
    return {"Review",
            {text(std::string(options.oversized, 'x')), text(""), text("comment"), text("")}};
  }
  if (!options.only.empty()) {
    for (const auto& [name, planner] : planners()) {
      if (name == options.only) return planner(random, options);
    }
    throw std::invalid_argument("no such method " + options.only);
  }
  return pick(random, planners()).second(random, options);
}

int appendArguments(sd_bus_message* message, const CallPlan& plan) {
  for (const Argument& argument : plan.arguments) {
    int r = 0;
    switch (argument.type) {
      case 's':
        r = sd_bus_message_append(message, "s", argument.text.c_str());
        break;
      case 'x':
        r = sd_bus_message_append(message, "x", argument.number);
        break;
      case 'b':
        r = sd_bus_message_append(message, "b", int(argument.flag));
        break;
      case 'y':
        r = sd_bus_message_append_array(message, 'y', argument.text.data(), argument.text.size());
        break;
      case 'a': {
        std::vector<char*> list;
        for (const auto& entry : argument.list) list.push_back(const_cast<char*>(entry.c_str()));
        list.push_back(nullptr);
        r = sd_bus_message_append_strv(message, list.data());
        break;
      }
    }
    if (r < 0) return r;
  }
  return 0;
}

std::string failureKind(const std::string& wireString) {
  auto colon = wireString.find(':');
  return colon == std::string::npos ? wireString : wireString.substr(0, colon + 1);
}

std::string jsonEscaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
      out += buffer;
    } else {
      out += char(c);
    }
  }
  return out;
}

Options Options::parse(const std::vector<std::string>& arguments) {
  Options options;
  std::map<std::string, std::function<void(const std::string&)>> setters = {
      {"--address", [&](const std::string& v) { options.address = v; }},
      {"--clients", [&](const std::string& v) { options.clients = std::stoul(v); }},
      {"--calls", [&](const std::string& v) { options.calls = std::stoull(v); }},
      {"--in-flight", [&](const std::string& v) { options.inFlight = std::stoul(v); }},
      {"--disconnect-permille",
       [&](const std::string& v) { options.disconnectPermille = std::stoi(v); }},
      {"--think-ms", [&](const std::string& v) { options.thinkMillis = std::stoull(v); }},
      {"--seed", [&](const std::string& v) { options.seed = std::stoull(v); }},
      {"--deadline-seconds", [&](const std::string& v) { options.deadlineSeconds = std::stoi(v); }},
      {"--login", [&](const std::string& v) { options.login = v; }},
      {"--account-id", [&](const std::string& v) { options.accountID = v; }},
      {"--repository", [&](const std::string& v) { options.repository = v; }},
      {"--number", [&](const std::string& v) { options.number = std::stoll(v); }},
      {"--pull-id", [&](const std::string& v) { options.pullID = v; }},
      {"--only", [&](const std::string& v) { options.only = v; }},
      {"--oversized", [&](const std::string& v) { options.oversized = std::stoull(v); }},

  };
  for (size_t index = 0; index < arguments.size(); ++index) {
    if (arguments[index] == "--writes") {
      options.writes = true;
      continue;
    }
    if (arguments[index] == "--forbid-stdin") {
      for (std::string line; std::getline(std::cin, line);) options.forbidden.push_back(line);
      continue;
    }
    auto setter = setters.find(arguments[index]);
    if (setter == setters.end() || index + 1 == arguments.size()) {
      throw std::invalid_argument("bad argument " + arguments[index]);
    }
    setter->second(arguments[++index]);
  }
  if (options.address.empty() || options.clients == 0 || options.inFlight == 0) {
    throw std::invalid_argument("--address, --clients and --in-flight are required");
  }
  return options;
}

}  // namespace zarvopr::load
