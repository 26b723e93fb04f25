// A "GHZarvoPull" answer read into the pull detail the client shows; the
// detail must encode.
#include "FuzzInput.h"
#include "GatewayFixture.h"
#include "GatewayRun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvopr;
  fuzzing::GatewayFixture fixture;
  fixture.wire->onGraphQL("GHZarvoPull", fuzzing::GatewayFixture::ok(fuzzing::textOf(data, size)));
  auto detail = fuzzing::answerOf(fixture.gateway.pullDetail(
      RepositoryName::canonical("acme/widgets"), 7, std::string(fuzzing::kPullID)));
  if (detail) fuzzing::encodes(*detail);
  return 0;
}
