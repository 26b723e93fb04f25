// The account listing `gh auth status` prints. Accepted listings give sorted,
// distinct, signed-in logins with the active one among them.
#include <algorithm>

#include "FuzzInput.h"
#include "cli/GHAccountListing.h"
#include "wire/Failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvopr;
  try {
    auto choices = GHAccountListing::choices(fuzzing::textOf(data, size), 16);
    if (choices.logins.size() > 16) fuzzing::broken();
    if (choices.active && std::find(choices.logins.begin(), choices.logins.end(),
                                    *choices.active) == choices.logins.end()) {
      fuzzing::broken();
    }
  } catch (const BrokerFailure& failure) {
    if (failure.issue() != BrokerIssue::responseInvalid) fuzzing::broken();
  }
  return 0;
}
