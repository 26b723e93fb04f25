// What the session bus sends the broker, before sd-bus sees it. However the
// stream is split into reads, the reader gets the same bytes, never more
// than came in, and no read is asked to pass the end of a message.
#include "FuzzInput.h"
#include "service/BusStreamFilter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvopr;
  if (size == 0) return 0;
  const size_t step = size_t(data[0]) + 1;
  std::string_view input = fuzzing::textOf(data + 1, size - 1);
  constexpr size_t kLimit = 200;

  BusStreamFilter whole(kLimit);
  std::string all;
  const bool wholeBroken = whole.feed(input, all).broken;

  BusStreamFilter piecewise(kLimit);
  std::string pieces;
  bool broken = false;
  for (size_t at = 0; at < input.size() && !broken;) {
    size_t n = piecewise.wanted(step);
    if (n == 0 || n > step) fuzzing::broken();
    n = std::min(n, input.size() - at);
    broken = piecewise.feed(input.substr(at, n), pieces).broken;
    at += n;
  }
  if (broken != wholeBroken || pieces.size() > input.size()) fuzzing::broken();
  if (!broken && pieces != all) fuzzing::broken();
  return 0;
}
