// One `gh api` request through the wire, with a fake gh printing the fuzzed
// bytes. First byte: the request kind (low two bits) and the exit status. The
// gate may close, but never for longer than its one-hour cap.
#include <boost/json/serialize.hpp>
#include <memory>

#include "FuzzInput.h"
#include "GatewayRun.h"
#include "cli/GHCLIWire.h"
#include "gateway/QueryTexts.h"

namespace {

using namespace zarvopr;

class PrintingGH final : public GHCommandExecuting {
 public:
  PrintingGH(int status, std::string output) : status_(status), output_(std::move(output)) {}
  boost::asio::awaitable<GHCommandResult> run(std::vector<std::string>,
                                              std::optional<std::string>) const override {
    co_return GHCommandResult{status_, output_, {}};
  }

 private:
  int status_;
  std::string output_;
};

class FixedClock final : public Clock {
 public:
  Date now() const override { return Date::fromReferenceSeconds(733000000); }
};

CLIAPIRequest requestOf(uint8_t kind) {
  auto graphQL = [](std::string_view query) {
    return boost::json::serialize(boost::json::object{{"query", query}, {"variables", {}}});
  };
  switch (kind % 4) {
    case 0:
      return {"/graphql", "POST", graphQL(queries::inbox(true)), CLIAPIRequest::Effect::read};
    case 1:
      return {"/graphql", "POST", graphQL(queries::pullMetadata(false)),
              CLIAPIRequest::Effect::read};
    case 2:
      return {"/repos/acme/widgets/pulls?state=open&per_page=100&page=1", "GET", std::nullopt,
              CLIAPIRequest::Effect::read};
    default:
      return {"/repos/acme/widgets/pulls/7/reviews", "POST", R"({"event":"APPROVE"})",
              CLIAPIRequest::Effect::approval};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  auto clock = std::make_shared<FixedClock>();
  auto budget = std::make_shared<Budget>();
  auto gh = std::make_shared<PrintingGH>((data[0] >> 2) % 3,
                                         std::string(fuzzing::textOf(data + 1, size - 1)));
  GHCLIWire wire(gh, budget, GitHubHost{}, clock);
  (void)fuzzing::answerOf(wire.send(requestOf(data[0])));
  if (budget->notBefore() > clock->now() + 3600) fuzzing::broken();
  return 0;
}
