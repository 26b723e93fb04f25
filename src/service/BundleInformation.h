#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zarvopr {

// The service's bundle information (Info.json): which client it serves, the
// team it is signed by, and the client executables it trusts. Unknown members
// are ignored.
struct BundleInformation {
  struct TrustedClient {
    std::filesystem::path executable;
    std::string identifier;
    std::string team;
  };

  // "GHZarvoApplicationIdentifier"; empty when missing or not a string.
  std::string applicationIdentifier;
  // "GHZarvoTeamIdentifier", the stand-in for the signature's team; empty when
  // missing or not a string.
  std::string teamIdentifier;
  std::vector<TrustedClient> trustedClients;

  // Throws BrokerFailure(signingRequired) when the file cannot be read, is not
  // a JSON object, or lists trusted clients in another form.
  static BundleInformation load(const std::filesystem::path& file);
  static BundleInformation parse(std::string_view text);
};

}  // namespace zarvopr
