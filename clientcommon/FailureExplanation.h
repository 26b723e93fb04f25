#pragma once

#include <string>
#include <string_view>

namespace zarvopr::client {

// One line a person can act on, for a wire string from the broker: a bare
// issue name or one of the prefixed failure records. Unknown text is shown
// (made safe) rather than dropped.
std::string explainFailure(std::string_view wireString);

}  // namespace zarvopr::client
