// What `gh api --include` printed. The first byte is the exit status of the
// child; the rest is its standard output, also offered as its error text.
#include "FuzzInput.h"
#include "cli/GHAPIOutput.h"
#include "wire/Failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvopr;
  if (size == 0) return 0;
  auto printed = fuzzing::textOf(data + 1, size - 1);
  GHCommandResult result{data[0] % 8, std::string(printed), std::string(printed)};
  try {
    auto output = GHAPIOutput::parse(result);
    if (output.status < 100 || output.status > 599) fuzzing::broken();
    if (output.body.size() > GHAPIOutput::kBodyLimit) fuzzing::broken();
    (void)output.isLimited();
  } catch (const BrokerFailure& failure) {
    switch (failure.issue()) {
      case BrokerIssue::cliNotAuthenticated:
      case BrokerIssue::cliCommandFailed:
      case BrokerIssue::responseInvalid:
      case BrokerIssue::resultLimit:
        break;
      default:
        fuzzing::broken();
    }
  }
  return 0;
}
