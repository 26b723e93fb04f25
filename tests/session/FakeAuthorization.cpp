#include "FakeAuthorization.h"

#include "wire/Failure.h"

namespace zarvopr::testing {

boost::asio::awaitable<void> FakeAuthorization::authorize(const ReviewRow&, ReviewVerdict,
                                                          const PeerProcess&) const {
  std::optional<BrokerIssue> outcome;
  std::shared_ptr<Gate> gate;
  {
    std::lock_guard guard(mutex_);
    ++prompts_;
    outcome = outcome_;
    gate = gate_;
  }
  if (gate) {
    bool cancelled = false;
    try {
      co_await gate->wait();
    } catch (const Cancelled&) {
      cancelled = true;
    }
    if (cancelled) fail(BrokerIssue::authorizationCanceled);
  }
  if (outcome) fail(*outcome);
}

}  // namespace zarvopr::testing
