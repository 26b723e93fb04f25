#pragma once

#include <string_view>

// Identifier syntax shared by every layer.
namespace zarvopr {

// ^[A-Za-z0-9][A-Za-z0-9-]{0,99}$ over the whole text.
bool isValidLogin(std::string_view login);
// 1 to 200 bytes, each an ASCII letter or digit or one of "-", "_", "=", "+", "/".
bool isValidNodeID(std::string_view id);
// A commit id: ^[a-f0-9]{40}$.
bool isRevision(std::string_view text);

}  // namespace zarvopr
