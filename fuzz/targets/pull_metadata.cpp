// A "GHZarvoPullMetadata" answer through a repository-mode load: two open
// pull requests are listed soundly, and their metadata batch is the fuzzed
// body. First byte: deployments wanted and whether the viewer's id is known.
#include "FuzzInput.h"
#include "GatewayFixture.h"
#include "GatewayRun.h"
#include "wire/Syntax.h"

namespace {

constexpr const char* kListing =
    R"([{"number":8,"title":"Docs","user":{"login":"me","node_id":"U_viewer"},)"
    R"("head":{"sha":"89abcdef0123456789abcdef0123456789abcdef"},"state":"open","draft":true,)"
    R"("node_id":"PR_kwDOAbc8","requested_reviewers":[]},)"
    R"({"number":7,"title":"Fix","user":{"login":"hubot","node_id":"U_hubot"},)"
    R"("head":{"sha":"0123456789abcdef0123456789abcdef01234567"},"state":"open",)"
    R"("draft":false,"node_id":"PR_kwDOAbc7","created_at":"2024-03-30T10:00:00Z",)"
    R"("requested_reviewers":[{"login":"me","node_id":"U_viewer"}]}])";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvopr;
  if (size == 0) return 0;
  const bool deployments = data[0] & 1;
  const auto accountID = (data[0] & 2) ? std::optional<std::string>("U_viewer") : std::nullopt;
  fuzzing::GatewayFixture fixture;
  fixture.wire->on("GET", "/repos/acme/widgets/pulls?state=open&per_page=100&page=1",
                   fuzzing::GatewayFixture::ok(kListing));
  fixture.wire->onGraphQL("GHZarvoPullMetadata",
                          fuzzing::GatewayFixture::ok(fuzzing::textOf(data + 1, size - 1)));
  fixture.wire->onGraphQL("GHZarvoDeployments",
                          fuzzing::GatewayFixture::ok(R"({"data":{"nodes":[]}})"));
  auto result = fuzzing::answerOf(
      fixture.gateway.fetchInbox({RepositoryName::canonical("acme/widgets")}, "me", accountID,
                                 deployments, fuzzing::fixedNow()));
  if (!result) return 0;
  if (result->rows.size() > 2) fuzzing::broken();
  for (const auto& row : result->rows) {
    if (!isRevision(row.revision)) fuzzing::broken();
    fuzzing::encodes(row);
  }
  return 0;
}
