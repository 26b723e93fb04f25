// A "GHZarvoDeployments" answer merged into two inbox rows. The merge never
// fails and never changes what the rows are.
#include <boost/asio/io_context.hpp>

#include "FuzzInput.h"
#include "GatewayFixture.h"
#include "gateway/DeploymentDiscovery.h"
#include "support/RunAwaitable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvopr;
  fuzzing::GatewayFixture fixture;
  fixture.wire->onGraphQL("GHZarvoDeployments",
                          fuzzing::GatewayFixture::ok(fuzzing::textOf(data, size)));
  auto first = fuzzing::GatewayFixture::row();
  auto second = first;
  second.number = 8;
  second.pullID = "PR_kwDOAbc8";
  second.revision = "89abcdef0123456789abcdef0123456789abcdef";
  boost::asio::io_context io;
  auto rows = testing::runAwaitable(io, attachDeployments(fixture.gateway, {first, second}));
  if (rows.size() != 2 || rows[0].pullID != first.pullID || rows[1].pullID != second.pullID ||
      rows[0].revision != first.revision || rows[1].revision != second.revision) {
    fuzzing::broken();
  }
  for (const auto& row : rows) fuzzing::encodes(row);
  return 0;
}
