// The answer bodies that prove a write: the comment record, the closed pull
// request and the submitted review. First byte: which write, and the HTTP
// status. Only a proving 2xx answer may count as done; everything else is a
// refusal or uncertain, never a crash.
#include <array>

#include "FuzzInput.h"
#include "GatewayFixture.h"
#include "GatewayRun.h"

namespace {

using namespace zarvopr;

constexpr std::array<int, 4> kStatuses = {200, 201, 422, 502};

boost::asio::awaitable<void> write(const fuzzing::GatewayFixture& fixture, uint8_t selector) {
  const auto repository = RepositoryName::canonical("acme/widgets");
  const std::string viewer(fuzzing::kViewerID);
  const PullAction comment{PullAction::Comment{"Looks good"}};
  const PullAction close{PullAction::Close{}};
  const ReviewRow row = fuzzing::GatewayFixture::row();
  switch (selector % 3) {
    case 0:
      co_await fixture.gateway.performAction(comment, repository, 7, viewer);
      break;
    case 1:
      co_await fixture.gateway.performAction(close, repository, 7, viewer);
      break;
    default:
      co_await fixture.gateway.submitReview(row, ReviewVerdict::approve, std::nullopt);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  fuzzing::GatewayFixture fixture;
  testing::FakeWire::Answer answer{kStatuses[(data[0] >> 2) % 4],
                                   std::string(fuzzing::textOf(data + 1, size - 1)), false,
                                   nullptr};
  fixture.wire->on("POST", "/repos/acme/widgets/issues/7/comments", answer);
  fixture.wire->on("PATCH", "/repos/acme/widgets/pulls/7", answer);
  fixture.wire->on("POST", "/repos/acme/widgets/pulls/7/reviews", answer);
  const bool done = fuzzing::completed(write(fixture, data[0]));
  if (done && answer.status >= 300) fuzzing::broken();
  return 0;
}
