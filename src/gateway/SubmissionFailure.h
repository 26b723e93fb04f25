#pragma once

#include <exception>

#include "wire/BrokerIssue.h"

namespace zarvopr {

// The outcome of a failed REST write.
class SubmissionFailure : public std::exception {
 public:
  enum class Kind {
    rejected,  // GitHub answered and refused; nothing changed
    notSent,   // certainly never reached GitHub
    uncertain  // may have been carried out
  };

  static SubmissionFailure rejected(BrokerIssue issue) { return {Kind::rejected, issue}; }
  static SubmissionFailure notSent(BrokerIssue issue) { return {Kind::notSent, issue}; }
  static SubmissionFailure uncertain() {
    return {Kind::uncertain, BrokerIssue::uncertainSubmission};
  }

  Kind kind() const { return kind_; }
  // The issue of rejected and notSent; uncertainSubmission for uncertain.
  BrokerIssue issue() const { return issue_; }
  const char* what() const noexcept override { return wireName(issue_).data(); }

 private:
  SubmissionFailure(Kind kind, BrokerIssue issue) : kind_(kind), issue_(issue) {}
  Kind kind_;
  BrokerIssue issue_;
};

}  // namespace zarvopr
