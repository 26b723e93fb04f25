#pragma once

#include <string>

#include "wire/PullAction.h"

namespace zarvopr::client {

// The JSON form the broker decodes (PullAction::decode reads it back as the
// same action).
std::string encode(const PullAction& action);

}  // namespace zarvopr::client
