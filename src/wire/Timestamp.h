#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "wire/Date.h"

namespace zarvopr {

// ISO 8601 internet date-time: YYYY-MM-DDTHH:MM:SS, then fractional seconds
// (required when `fractional`, refused otherwise), then "Z" or ±HH:MM.
// Field values out of calendar range roll over the way a lenient calendar
// does (February 30 becomes March 1); callers that must refuse such dates
// compare the text with formatTimestamp of the result.
std::optional<Date> parseInternetDateTime(std::string_view text, bool fractional);

// Tried without, then with fractional seconds.
std::optional<Date> parseTimestamp(std::string_view text);

// "yyyy-MM-dd'T'HH:mm:ss" of `date` in a zone `offsetSeconds` east of UTC.
std::string formatTimestamp(Date date, int offsetSeconds = 0);
// "yyyy-MM-dd" in UTC.
std::string formatCalendarDate(Date date);

}  // namespace zarvopr
