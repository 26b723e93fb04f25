// The rate-limit header values: HTTP dates and whole-text numbers.
#include <cmath>

#include "FuzzInput.h"
#include "cli/HTTPDate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvopr;
  auto text = fuzzing::textOf(data, size);
  if (auto date = parseHTTPDate(text)) {
    if (!std::isfinite(date->referenceSeconds())) fuzzing::broken();
  }
  (void)parseWholeDouble(text);
  return 0;
}
