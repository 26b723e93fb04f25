// The strict timestamp of reviews and review requests: what it accepts is a
// real calendar date that the lenient reader agrees with.
#include "FuzzInput.h"
#include "gateway/ReviewSubmission.h"
#include "wire/Failure.h"
#include "wire/Timestamp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvopr;
  auto text = fuzzing::textOf(data, size);
  try {
    const Date strict = parseReviewTimestamp(text);
    const auto lenient = parseTimestamp(text);
    if (!lenient || *lenient != strict) fuzzing::broken();
  } catch (const BrokerFailure& failure) {
    if (failure.issue() != BrokerIssue::responseInvalid) fuzzing::broken();
  }
  return 0;
}
