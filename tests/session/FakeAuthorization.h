#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "Gate.h"
#include "authorization/ApprovalAuthorization.h"
#include "wire/BrokerIssue.h"

namespace zarvopr::testing {

// User presence for tests: confirms at once, refuses with an issue, or keeps
// the prompt open until the test answers (a cancelled prompt ends with
// authorizationCanceled, as the real one does).
class FakeAuthorization final : public ApprovalAuthorization {
 public:
  void confirm() { set(std::nullopt, nullptr); }
  void refuse(BrokerIssue issue) { set(issue, nullptr); }
  // Holds every prompt at the returned gate; once released, the prompt ends
  // with `outcome` (confirmed when absent).
  std::shared_ptr<Gate> hold(std::optional<BrokerIssue> outcome = std::nullopt) {
    auto gate = std::make_shared<Gate>();
    set(outcome, gate);
    return gate;
  }
  size_t prompts() const {
    std::lock_guard guard(mutex_);
    return prompts_;
  }

  boost::asio::awaitable<void> authorize(const ReviewRow& row, ReviewVerdict verdict,
                                         const PeerProcess& client) const override;

 private:
  void set(std::optional<BrokerIssue> outcome, std::shared_ptr<Gate> gate) {
    std::lock_guard guard(mutex_);
    outcome_ = outcome;
    gate_ = std::move(gate);
  }

  mutable std::mutex mutex_;
  mutable size_t prompts_ = 0;
  std::optional<BrokerIssue> outcome_;
  std::shared_ptr<Gate> gate_;
};

}  // namespace zarvopr::testing
