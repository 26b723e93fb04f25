// A page of the REST open-pull listing. Listed pull requests come out with
// distinct numbers, largest first.
#include "FuzzInput.h"
#include "GatewayFixture.h"
#include "GatewayRun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvopr;
  fuzzing::GatewayFixture fixture;
  for (int page = 1; page <= fuzzing::kPagesAnswered; ++page) {
    fixture.wire->on(
        "GET", "/repos/acme/widgets/pulls?state=open&per_page=100&page=" + std::to_string(page),
        fuzzing::GatewayFixture::ok(page == 1 ? fuzzing::textOf(data, size) : "[]"));
  }
  auto open =
      fuzzing::answerOf(fixture.gateway.listOpenPulls(RepositoryName::canonical("acme/widgets")));
  if (!open) return 0;
  for (size_t index = 1; index < open->pulls.size(); ++index) {
    if (!(open->pulls[index - 1].number > open->pulls[index].number)) fuzzing::broken();
  }
  return 0;
}
