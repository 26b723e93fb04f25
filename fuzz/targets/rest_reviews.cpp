// A page of the REST review listing, read by the pre-review scan and by the
// check whether an uncertain review landed.
#include "FuzzInput.h"
#include "GatewayFixture.h"
#include "GatewayRun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvopr;
  fuzzing::GatewayFixture fixture;
  fixture.answerViewer();
  fixture.wire->on("GET", "/repos/acme/widgets/pulls/7",
                   fuzzing::GatewayFixture::ok(fuzzing::GatewayFixture::soundPull()));
  fixture.answerPages("/repos/acme/widgets/pulls/7/reviews", fuzzing::textOf(data, size));
  fixture.answerPages(
      "/repos/acme/widgets/issues/7/timeline",
      R"([{"event":"review_requested","node_id":"RRE_1","created_at":"2024-03-30T11:00:00Z",)"
      R"("requested_reviewer":{"login":"me","node_id":"U_viewer"}}])");
  auto row = fuzzing::GatewayFixture::row();
  (void)fuzzing::completed(fixture.gateway.checkBeforeReview(row));
  (void)fuzzing::answerOf(fixture.gateway.reviewLanded(row));
  return 0;
}
