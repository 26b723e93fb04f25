// Check contexts read from parse events against the same nodes decoded from
// their trees: both refuse the answer, or every node decodes to the same
// contexts (or is refused) both ways.
#include "FuzzInput.h"
#include "support/StreamedDecoding.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvopr;
  const auto text = fuzzing::textOf(data, size);
  const auto fromTrees = testing::decodedFromTrees(text);
  const auto fromStream = testing::decodedFromStream(text);
  if (fromTrees != fromStream) fuzzing::broken();
  return 0;
}
