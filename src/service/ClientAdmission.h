#pragma once

#include <sys/types.h>
#include <filesystem>
#include <string>
#include <vector>

#include "service/BundleInformation.h"

namespace zarvopr {

// Decides whether a caller may use the service at all. Linux has no code
// signatures, so the requirement is enforced with what the bus can vouch for:
// the caller runs as the service's own user, and its executable is a trusted
// client whose identifier and team satisfy the requirement. This cannot tell a
// trusted client from one that another process of the same user has taken
// over (ptrace); the user boundary is the real protection.
class ClientAdmission {
 public:
  // Throws BrokerFailure(signingRequired) when the bundle's identifier or team
  // breaks its rule.
  ClientAdmission(const BundleInformation& bundle, uid_t serviceUser);

  const std::string& requirement() const { return requirement_; }
  bool admits(uid_t callerEffectiveUser, const std::filesystem::path& callerExecutable) const;

 private:
  std::string requirement_;
  uid_t serviceUser_;
  std::vector<std::filesystem::path> executables_;  // resolved, as /proc shows them
};

}  // namespace zarvopr
