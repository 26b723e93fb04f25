#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "authorization/ApprovalAuthorization.h"

namespace zarvopr {

// Asks polkit, through pkcheck with user interaction allowed, whether the
// client process may perform the review action; polkit's agent shows the
// password (or fingerprint) dialog. The action's defaults demand the user's
// own authentication every time, so no confirmation is ever reused.
//
// pkcheck exit status: 0 confirmed; 1 authorizationFailed; 2 (no agent), 126,
// 127 (polkit or the system bus missing, action unknown) or a failed start
// authorizationUnavailable; 3 (dismissed) authorizationCanceled; anything else
// authorizationFailed. A cancelled task ends pkcheck and fails with
// authorizationCanceled, whatever pkcheck then reports.
class PolkitApprovalAuthorization final : public ApprovalAuthorization {
 public:
  struct Options {
    std::string pkcheckPath = "/usr/bin/pkcheck";
    std::string actionID = "org.zarvopr.broker.review";
    // polkit takes the "polkit.message" detail only from root or from the user
    // the action's org.freedesktop.policykit.owner annotation names, and fails
    // every other caller. So this is set once, from how the policy was
    // installed; when off, the dialog shows the action's own message.
    bool reasonAsMessage = false;
    // How long pkcheck gets to end after SIGTERM before it is killed.
    std::chrono::milliseconds killGrace{5000};
  };

  explicit PolkitApprovalAuthorization(Options options);

  boost::asio::awaitable<void> authorize(const ReviewRow& row, ReviewVerdict verdict,
                                         const PeerProcess& client) const override;

 private:
  std::vector<std::string> arguments(const ReviewRow& row, ReviewVerdict verdict,
                                     const PeerProcess& client) const;

  Options options_;
  std::vector<std::string> environment_;
};

}  // namespace zarvopr
