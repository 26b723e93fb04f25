// The REST pull-request record as the comment and review checks read it.
#include "FuzzInput.h"
#include "GatewayFixture.h"
#include "GatewayRun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvopr;
  fuzzing::GatewayFixture fixture;
  fixture.answerViewer();
  fixture.wire->on("GET", "/repos/acme/widgets/pulls/7",
                   fuzzing::GatewayFixture::ok(fuzzing::textOf(data, size)));
  fixture.answerPages("/repos/acme/widgets/pulls/7/reviews", "[]");
  fixture.answerPages("/repos/acme/widgets/issues/7/timeline", "[]");
  auto row = fuzzing::GatewayFixture::row();
  (void)fuzzing::completed(fixture.gateway.checkBeforeComment(row));
  (void)fuzzing::completed(fixture.gateway.checkBeforeReview(row));
  return 0;
}
