#pragma once

#include <optional>
#include <string_view>

namespace zarvopr {

// The verdict of a review, by its index on the wire: 0 comment, 1 requestChanges, 2 approve.
enum class ReviewVerdict { comment = 0, requestChanges = 1, approve = 2 };

// Exact, case-sensitive lookup of "comment", "requestChanges", "approve".
std::optional<ReviewVerdict> reviewVerdictFromWire(std::string_view text);

}  // namespace zarvopr
