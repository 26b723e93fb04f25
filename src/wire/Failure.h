#pragma once

#include <exception>

#include "wire/BrokerIssue.h"

namespace zarvopr {

// A bare BrokerIssue travelling as an exception. The failure records
// (ConnectionFailure, ThrottleFailure, CLIConnectionFailure, CLIRequestFailure,
// SubmissionFailure) are thrown as themselves; each layer catches exactly the
// types its contract names and converts them.
class BrokerFailure : public std::exception {
 public:
  explicit BrokerFailure(BrokerIssue issue) : issue_(issue) {}
  BrokerIssue issue() const { return issue_; }
  const char* what() const noexcept override;

 private:
  BrokerIssue issue_;
};

// The cancellation error: the caller's task was cancelled and noticed it at one
// of the fixed check points. The endpoint answers it with "transportUnavailable".
class Cancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "cancelled"; }
};

[[noreturn]] inline void fail(BrokerIssue issue) { throw BrokerFailure(issue); }

}  // namespace zarvopr
