// A page of the REST issue timeline, where the pre-review check finds the
// latest review request made of the viewer.
#include "FuzzInput.h"
#include "GatewayFixture.h"
#include "GatewayRun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvopr;
  fuzzing::GatewayFixture fixture;
  fixture.answerViewer();
  fixture.wire->on("GET", "/repos/acme/widgets/pulls/7",
                   fuzzing::GatewayFixture::ok(fuzzing::GatewayFixture::soundPull()));
  fixture.answerPages("/repos/acme/widgets/pulls/7/reviews",
                      R"([{"user":{"login":"me","node_id":"U_viewer"},"state":"APPROVED",)"
                      R"("commit_id":"0123456789abcdef0123456789abcdef01234567",)"
                      R"("submitted_at":"2024-03-30T09:00:00Z"}])");
  fixture.answerPages("/repos/acme/widgets/issues/7/timeline", fuzzing::textOf(data, size));
  auto row = fuzzing::GatewayFixture::row();
  (void)fuzzing::completed(fixture.gateway.checkBeforeReview(row));
  return 0;
}
