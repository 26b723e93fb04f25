// The REST workflow-run record a re-run of failed jobs is checked against.
#include "FuzzInput.h"
#include "GatewayFixture.h"
#include "GatewayRun.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvopr;
  fuzzing::GatewayFixture fixture;
  fixture.answerViewer();
  fixture.wire->on("GET", "/repos/acme/widgets/pulls/7",
                   fuzzing::GatewayFixture::ok(
                       R"({"number":7,"title":"Fix","user":{"login":"me","node_id":"U_viewer"},)"
                       R"("head":{"sha":"0123456789abcdef0123456789abcdef01234567"},)"
                       R"("state":"open","node_id":"PR_kwDOAbc7"})"));
  fixture.wire->on("GET", "/repos/acme/widgets/actions/runs/4242",
                   fuzzing::GatewayFixture::ok(fuzzing::textOf(data, size)));
  PullAction rerun{PullAction::RerunFailedJobs{4242}};
  (void)fuzzing::answerOf(fixture.gateway.verifyAction(RepositoryName::canonical("acme/widgets"), 7,
                                                       std::string(fuzzing::kPullID),
                                                       std::string(fuzzing::kViewerID), rerun));
  return 0;
}
