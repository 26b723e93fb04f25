#include "cli/GHCLIWire.h"

#include <utility>

#include "cli/CLIRequestFailure.h"
#include "cli/GHAPIOutput.h"
#include "cli/GHRequestCheck.h"
#include "cli/GraphQLPartialResult.h"
#include "wire/Failure.h"

namespace zarvopr {
namespace {

using Delivery = CLIRequestFailure::Delivery;

bool isSuccess(int status) { return status >= 200 && status <= 299; }

bool isGraphQLRead(const CLIAPIRequest& request) {
  return request.effect == CLIAPIRequest::Effect::read &&
         GHRequestCheck::pathOf(request.route) == "/graphql";
}

}  // namespace

GHCLIWire::GHCLIWire(std::shared_ptr<const GHCommandExecuting> runner,
                     std::shared_ptr<Budget> budget, GitHubHost host,
                     std::shared_ptr<const Clock> clock)
    : runner_(std::move(runner)),
      budget_(std::move(budget)),
      host_(std::move(host)),
      clock_(std::move(clock)) {}

std::vector<std::string> GHCLIWire::arguments(const CLIAPIRequest& request,
                                              const GitHubHost& host) {
  auto route = request.route == "/graphql" ? host.graphQLRoute() : request.route;
  std::vector<std::string> result = {"api",      "--hostname",
                                     host.name,  "--include",
                                     "--method", request.method,
                                     "--header", "Accept: application/vnd.github+json",
                                     "--header", "X-GitHub-Api-Version: 2022-11-28",
                                     route};
  if (request.body) {
    result.insert(result.end(), {"--header", "Content-Type: application/json", "--input", "-"});
  }
  return result;
}

void GHCLIWire::checkGate() const {
  std::lock_guard guard(budget_->lock);
  if (!budget_->value.isOpen(clock_->now())) {
    throw CLIRequestFailure(BrokerIssue::throttled, Delivery::notDispatched);
  }
}

void GHCLIWire::record(int status, const GHAPIOutput& output) const {
  auto now = clock_->now();
  std::lock_guard guard(budget_->lock);
  budget_->value.record(status, output.retryAfter, output.remaining, output.reset, now);
}

boost::asio::awaitable<WireResponse> GHCLIWire::send(CLIAPIRequest request) const {
  if (!GHRequestCheck::isPermitted(request, host_)) {
    throw CLIRequestFailure(BrokerIssue::responseInvalid, Delivery::notDispatched);
  }
  checkGate();
  auto result = co_await runner_->run(arguments(request, host_), request.body);
  const int exitStatus = result.status;
  GHAPIOutput output;
  try {
    output = GHAPIOutput::parse(std::move(result));
    bool graphQLErrors = isGraphQLRead(request) && GraphQLPartialResult::hasErrors(output.body);
    // gh flags GraphQL errors by its exit status only for some spellings of
    // the endpoint, so a 2xx answer carrying "errors" is judged by its body.
    if (isSuccess(output.status) && (exitStatus != 0 || graphQLErrors)) {
      if (GraphQLPartialResult::isRateLimited(output.body)) {
        record(429, output);
        throw CLIRequestFailure(BrokerIssue::throttled, Delivery::unknown);
      }
      bool repaired = false;
      if (isGraphQLRead(request) && output.status == 200 &&
          GraphQLPartialResult::isRepairableQuery(*request.body)) {
        auto body = GraphQLPartialResult::repaired(output.body);
        repaired = body != output.body;
        output.body = std::move(body);
      }
      if (!repaired && exitStatus != 0) fail(BrokerIssue::cliCommandFailed);
    }
  } catch (const BrokerFailure& failure) {
    throw CLIRequestFailure(failure.issue(), Delivery::unknown);
  }
  record(output.status, output);
  co_return WireResponse{output.status, std::move(output.body), output.isLimited()};
}

}  // namespace zarvopr
