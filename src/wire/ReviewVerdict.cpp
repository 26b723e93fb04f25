#include "wire/ReviewVerdict.h"

namespace zarvopr {

std::optional<ReviewVerdict> reviewVerdictFromWire(std::string_view text) {
  if (text == "comment") return ReviewVerdict::comment;
  if (text == "requestChanges") return ReviewVerdict::requestChanges;
  if (text == "approve") return ReviewVerdict::approve;
  return std::nullopt;
}

}  // namespace zarvopr
