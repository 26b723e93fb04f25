#pragma once

#include <exception>

#include "wire/BrokerIssue.h"

namespace zarvopr {

// A transport failure with what is known about delivery: notDispatched means no
// gh child was started, so GitHub certainly did not receive the request.
class CLIRequestFailure : public std::exception {
 public:
  enum class Delivery { notDispatched, unknown };

  CLIRequestFailure(BrokerIssue issue, Delivery delivery) : issue_(issue), delivery_(delivery) {}
  BrokerIssue issue() const { return issue_; }
  Delivery delivery() const { return delivery_; }
  const char* what() const noexcept override { return wireName(issue_).data(); }

 private:
  BrokerIssue issue_;
  Delivery delivery_;
};

}  // namespace zarvopr
