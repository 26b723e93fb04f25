// A "GHZarvoInbox" answer through the whole search-mode load: decoding, the
// three searches, row building and ordering. First byte: deployments wanted
// and whether the viewer's node id is known. Rows that come out must encode
// and carry sound revisions.
#include "FuzzInput.h"
#include "GatewayFixture.h"
#include "GatewayRun.h"
#include "wire/InboxPage.h"
#include "wire/Syntax.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvopr;
  if (size == 0) return 0;
  const bool deployments = data[0] & 1;
  const auto accountID = (data[0] & 2) ? std::optional<std::string>("U_viewer") : std::nullopt;
  fuzzing::GatewayFixture fixture;
  fixture.wire->onGraphQL("GHZarvoInbox",
                          fuzzing::GatewayFixture::ok(fuzzing::textOf(data + 1, size - 1)));
  fixture.wire->onGraphQL("GHZarvoDeployments",
                          fuzzing::GatewayFixture::ok(R"({"data":{"nodes":[]}})"));
  auto result = fuzzing::answerOf(
      fixture.gateway.fetchInbox({}, "octocat", accountID, deployments, fuzzing::fixedNow()));
  if (!result) return 0;
  for (const auto& row : result->rows) {
    if (!isRevision(row.revision) || row.number < 1) fuzzing::broken();
    fuzzing::encodes(row);
  }
  return 0;
}
