#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>

#include "platform/PeerProcess.h"
#include "wire/ReviewRow.h"
#include "wire/ReviewVerdict.h"

namespace zarvopr {

// User-presence confirmation before an approval or a change request is sent.
// Fails with BrokerFailure(authorizationCanceled | authorizationUnavailable |
// authorizationFailed); a cancellation of the task ends the prompt and fails
// with authorizationCanceled.
class ApprovalAuthorization {
 public:
  virtual ~ApprovalAuthorization() = default;
  virtual boost::asio::awaitable<void> authorize(const ReviewRow& row, ReviewVerdict verdict,
                                                 const PeerProcess& client) const = 0;
};

// "Approve: octo-org/api #42 @octocat (0123456789ab)", with control and format
// characters made visible as ⟦U+XXXX⟧.
std::string approvalReason(const ReviewRow& row, ReviewVerdict verdict);

}  // namespace zarvopr
