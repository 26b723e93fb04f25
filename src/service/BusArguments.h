#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "wire/BrokerIssue.h"

struct sd_bus_message;

namespace zarvopr {

// The most one argument of a call may hold, and the failure a larger one gets.
struct ArgumentBound {
  size_t maxBytes = 0;    // a string, a byte array, or each string of a list
  size_t maxEntries = 0;  // a list of strings
  BrokerIssue issue = BrokerIssue::responseInvalid;
};

// Checks the arguments of a method call against their bounds where they are
// read from the message, before anything is copied, so that an oversized one
// costs nothing but its refusal.
class BusArguments {
 public:
  struct Checked {
    std::optional<BrokerIssue> refused;  // the first argument over its bound
    size_t bytes = 0;                    // what the arguments hold in all
  };

  // REQUIRES: the message's signature is `signature`, made of "s", "x", "b",
  // "ay" and "as", with one bound per argument (ignored for "x" and "b").
  // Leaves the message rewound for reading.
  static Checked check(sd_bus_message* message, std::string_view signature,
                       std::span<const ArgumentBound> bounds);
};

}  // namespace zarvopr
