#pragma once

#include <boost/asio/awaitable.hpp>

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

}  // namespace zarvopr
