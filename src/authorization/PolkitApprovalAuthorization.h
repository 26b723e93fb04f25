#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "authorization/ApprovalAuthorization.h"
#include "authorization/LoginSessions.h"
#include "authorization/PkcheckChild.h"

namespace zarvopr {

// Asks polkit, through pkcheck with user interaction allowed, whether the
// client process may perform the review action; polkit's agent shows the
// password (or fingerprint) dialog. The action's defaults demand the user's
// own authentication every time, so no confirmation is ever reused.
//
// The dialog's message is the review's reason text where polkit takes it from
// the service: polkit accepts it only from root or from a user the action's
// org.freedesktop.policykit.owner annotation names (the install writes the
// installing user there) and refuses the whole check from anyone else, with
// exit status 127 before any dialog opens. The check then runs once more
// without it, and the dialog shows the action's own message.
//
// pkcheck exit status: 0 confirmed; 1 authorizationFailed, or
// authorizationUnavailable when the client has no active local login session
// (polkit's plain "no" for ssh or an inactive seat, not a wrong password); 2
// (no agent), 126, 127 (polkit or the system bus missing, action unknown) or a
// failed start authorizationUnavailable; 3 (dismissed) authorizationCanceled;
// anything else authorizationFailed. A cancelled task ends pkcheck and fails
// with authorizationCanceled, whatever pkcheck then reports.
class PolkitApprovalAuthorization final : public ApprovalAuthorization {
 public:
  struct Options {
    std::string pkcheckPath = "/usr/bin/pkcheck";
    std::string actionID = "org.zarvopr.broker.review";
    // Offers the reason as the dialog's message (see above).
    bool reasonAsMessage = true;
    // How long pkcheck gets to end after SIGTERM before it is killed.
    std::chrono::milliseconds killGrace{5000};
    // Asked after polkit refused, to tell a missing session from a failed
    // authentication; null: logind.
    std::shared_ptr<const LoginSessions> sessions;
  };

  explicit PolkitApprovalAuthorization(Options options);

  boost::asio::awaitable<void> authorize(const ReviewRow& row, ReviewVerdict verdict,
                                         const PeerProcess& client) const override;

 private:
  std::vector<std::string> arguments(const PeerProcess& client,
                                     const std::optional<std::string>& reason) const;
  boost::asio::awaitable<PkcheckChild::Outcome> check(std::vector<std::string> command) const;

  Options options_;
  std::vector<std::string> environment_;
};

}  // namespace zarvopr
