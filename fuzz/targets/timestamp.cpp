// GitHub's internet date-times. Whatever parses must print back to a text
// that parses to the same whole second.
#include <cmath>

#include "FuzzInput.h"
#include "wire/Timestamp.h"

namespace {

using namespace zarvopr;

void checkRoundTrip(Date date) {
  if (!std::isfinite(date.referenceSeconds())) zarvopr::fuzzing::broken();
  // Offsets can push year 9999 past what four digits print.
  if (date < Date::distantPast() || date > Date::distantFuture()) return;
  auto printed = formatTimestamp(date) + "Z";
  auto again = parseInternetDateTime(printed, false);
  if (!again) zarvopr::fuzzing::broken();
  if (again->referenceSeconds() != std::floor(date.referenceSeconds())) zarvopr::fuzzing::broken();
  (void)formatCalendarDate(date);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto text = zarvopr::fuzzing::textOf(data, size);
  auto whole = parseInternetDateTime(text, false);
  auto fraction = parseInternetDateTime(text, true);
  if (whole && fraction) zarvopr::fuzzing::broken();
  auto either = parseTimestamp(text);
  if (either.has_value() != (whole || fraction)) zarvopr::fuzzing::broken();
  if (either) checkRoundTrip(*either);
  return 0;
}
