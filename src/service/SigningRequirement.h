#pragma once

#include <string>
#include <string_view>

namespace zarvopr {

// Non-empty, at most 219 characters from [A-Za-z0-9.-].
bool isValidApplicationIdentifier(std::string_view identifier);
// ^[A-Z0-9]{10}$
bool isValidTeamIdentifier(std::string_view team);

// The requirement every client must satisfy, with both values verbatim
// (their character sets need no quoting). Throws BrokerFailure(signingRequired)
// when either value breaks its rule.
std::string signingRequirement(std::string_view identifier, std::string_view team);

}  // namespace zarvopr
