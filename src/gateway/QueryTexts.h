#pragma once

#include <string>

// The GraphQL documents the service sends, byte for byte. Each is defined next
// to the code that reads its answer.
namespace zarvopr::queries {

std::string inbox(bool includeDeployments);         // "GHZarvoInbox"
std::string pullMetadata(bool includeDeployments);  // "GHZarvoPullMetadata"
std::string deployments();                          // "GHZarvoDeployments"
std::string pull();                                 // "GHZarvoPull"

}  // namespace zarvopr::queries
