#pragma once

#include <optional>
#include <string_view>

#include "wire/Date.h"

namespace zarvopr {

// Parses "EEE, dd MMM yyyy HH:mm:ss zzz" in English (e.g. "Wed, 21 Oct 2015
// 07:28:00 GMT"); the zone must be GMT or UTC. Nothing else is accepted.
std::optional<Date> parseHTTPDate(std::string_view text);

// The standard text-to-double conversion over the whole text; leading white
// space, trailing text and an empty text are refused.
std::optional<double> parseWholeDouble(std::string_view text);

}  // namespace zarvopr
