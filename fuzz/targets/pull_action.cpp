// The client's pull-action bytes: decoding refuses with responseInvalid or
// yields an action whose validity check runs on any content.
#include "FuzzInput.h"
#include "wire/Failure.h"
#include "wire/PullAction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvopr;
  try {
    auto action = PullAction::decode(fuzzing::textOf(data, size));
    (void)action.isValid();
  } catch (const BrokerFailure& failure) {
    if (failure.issue() != BrokerIssue::responseInvalid) fuzzing::broken();
  }
  return 0;
}
