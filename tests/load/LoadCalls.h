#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

struct sd_bus_message;

namespace zarvopr::load {

struct Options {
  std::string address;
  size_t clients = 50;
  uint64_t calls = 200;
  size_t inFlight = 4;
  int disconnectPermille = 30;
  uint64_t thinkMillis = 0;  // longest pause between two calls of one client
  uint64_t seed = 1;
  int deadlineSeconds = 150;
  std::string login;
  std::string accountID;
  std::string repository;
  int64_t number = 1;
  std::string pullID;
  // Calls that change the private folder (followed repositories) are made
  // only when the caller says the folder is a throwaway one.
  bool writes = false;
  std::vector<std::string> forbidden;  // texts no answer may contain
  std::string only;                    // every call of this one method
  size_t oversized = 0;                // every call a Review with a ticket of this many bytes

  static Options parse(const std::vector<std::string>& arguments);
};

struct Argument {
  char type = 's';  // 's', 'x', 'b', 'y' (bytes in text) or 'a' (strings in list)
  std::string text;
  int64_t number = 0;
  bool flag = false;
  std::vector<std::string> list;
};

struct CallPlan {
  std::string method;
  std::vector<Argument> arguments;
};

// One call of the nine, valid or not, drawn from the client's own sequence.
CallPlan planCall(std::mt19937_64& random, const Options& options);
int appendArguments(sd_bus_message* message, const CallPlan& plan);

// The outcome's class: a bare issue name, or the record prefix of a failure record.
std::string failureKind(const std::string& wireString);
std::string jsonEscaped(const std::string& text);

inline Options parseOptions(const std::vector<std::string>& arguments) {
  return Options::parse(arguments);
}

}  // namespace zarvopr::load
