// The GraphQL envelope around every query's data. First byte: the HTTP status
// and whether the answer showed an exhausted rate limit.
#include <array>

#include "FuzzInput.h"
#include "GatewayFixture.h"
#include "GatewayRun.h"
#include "gateway/QueryTexts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvopr;
  if (size == 0) return 0;
  constexpr std::array<int, 8> statuses = {200, 200, 200, 201, 401, 403, 404, 502};
  fuzzing::GatewayFixture fixture;
  fixture.wire->onGraphQL(
      "GHZarvoPull", testing::FakeWire::Answer{statuses[data[0] % 8],
                                               std::string(fuzzing::textOf(data + 1, size - 1)),
                                               (data[0] & 0x80) != 0, nullptr});
  auto answer = fuzzing::answerOf(fixture.gateway.graphQL(queries::pull(), boost::json::object{}));
  if (answer && answer->is_null()) fuzzing::broken();
  return 0;
}
