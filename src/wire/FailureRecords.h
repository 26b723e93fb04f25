#pragma once

#include <string>

#include "wire/BrokerIssue.h"
#include "wire/CLIEnvironmentInfo.h"
#include "wire/Date.h"

namespace boost::json {
class value;
}

// The three failure records that travel as a prefix plus JSON. Each is thrown
// as itself through the session and gateway layers.
namespace zarvopr {

struct ConnectionFailure {
  enum class Check { repositoryMetadata, pullRequests };

  BrokerIssue issue = BrokerIssue::transportUnavailable;
  std::string account;
  std::string repository;
  Check check = Check::repositoryMetadata;

  bool operator==(const ConnectionFailure&) const = default;
};

struct ThrottleFailure {
  Date resumesAt;

  bool operator==(const ThrottleFailure&) const = default;
};

struct CLIConnectionFailure {
  BrokerIssue issue = BrokerIssue::cliCommandFailed;
  CLIEnvironmentInfo environment;

  bool operator==(const CLIConnectionFailure&) const = default;
};

inline constexpr std::string_view kConnectionFailurePrefix = "ZarvoPR.connection.v1:";
inline constexpr std::string_view kThrottleFailurePrefix = "ZarvoPR.throttle.v1:";
inline constexpr std::string_view kCLIConnectionFailurePrefix = "ZarvoPR.cli.v1:";

// The reply text of each failure; never fails (falls back to the issue name).
std::string wireString(BrokerIssue issue);
std::string wireString(const ConnectionFailure& failure);
std::string wireString(const ThrottleFailure& failure);
std::string wireString(const CLIConnectionFailure& failure);

std::string_view wireName(ConnectionFailure::Check check);

boost::json::value toJson(const ConnectionFailure& failure);
boost::json::value toJson(const ThrottleFailure& failure);
boost::json::value toJson(const CLIConnectionFailure& failure);

}  // namespace zarvopr
