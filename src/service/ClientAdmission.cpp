#include "service/ClientAdmission.h"

#include <algorithm>

#include "service/SigningRequirement.h"

namespace zarvopr {

namespace {

// The kernel reports the executable with every link resolved.
std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code error;
  auto canonical = std::filesystem::weakly_canonical(path, error);
  return error ? path : canonical;
}

bool satisfies(const BundleInformation::TrustedClient& client, const std::string& requirement) {
  return isValidApplicationIdentifier(client.identifier) && isValidTeamIdentifier(client.team) &&
         signingRequirement(client.identifier, client.team) == requirement;
}

}  // namespace

ClientAdmission::ClientAdmission(const BundleInformation& bundle, uid_t serviceUser)
    : requirement_(signingRequirement(bundle.applicationIdentifier, bundle.teamIdentifier)),
      serviceUser_(serviceUser) {
  for (const auto& client : bundle.trustedClients) {
    if (satisfies(client, requirement_)) executables_.push_back(resolved(client.executable));
  }
}

bool ClientAdmission::admits(uid_t callerEffectiveUser,
                             const std::filesystem::path& callerExecutable) const {
  if (callerEffectiveUser != serviceUser_ || callerExecutable.empty()) return false;
  return std::find(executables_.begin(), executables_.end(), callerExecutable) !=
         executables_.end();
}

}  // namespace zarvopr
