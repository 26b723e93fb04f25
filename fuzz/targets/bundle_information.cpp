// The service's Info.json, read at start-up. Refusals are signingRequired;
// every trusted client it yields names an absolute executable.
#include "FuzzInput.h"
#include "service/BundleInformation.h"
#include "wire/Failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvopr;
  try {
    auto info = BundleInformation::parse(fuzzing::textOf(data, size));
    for (const auto& client : info.trustedClients) {
      if (!client.executable.is_absolute()) fuzzing::broken();
    }
  } catch (const BrokerFailure& failure) {
    if (failure.issue() != BrokerIssue::signingRequired) fuzzing::broken();
  }
  return 0;
}
