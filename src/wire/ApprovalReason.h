#pragma once

#include <string>

#include "wire/ReviewRow.h"
#include "wire/ReviewVerdict.h"

namespace zarvopr {

// What the person confirms: "Approve: octo-org/api #42 @octocat
// (0123456789ab)", with control and format characters made visible as
// ⟦U+XXXX⟧. The broker hands it to the confirmation dialog and a client may
// print it before asking, so both show the same text.
std::string approvalReason(const ReviewRow& row, ReviewVerdict verdict);

}  // namespace zarvopr
