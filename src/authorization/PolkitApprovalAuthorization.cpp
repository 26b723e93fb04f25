#include "authorization/PolkitApprovalAuthorization.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <cstdlib>
#include <optional>

#include "authorization/PkcheckChild.h"
#include "platform/Cancellation.h"
#include "wire/Failure.h"

namespace zarvopr {
namespace {

// pkcheck needs nothing from the service's environment but the way to the
// system bus; nothing else (a token above all) may leak into it.
std::vector<std::string> childEnvironment() {
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  if (const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
    environment.push_back(std::string("DBUS_SYSTEM_BUS_ADDRESS=") + bus);
  }
  return environment;
}

std::optional<BrokerIssue> issueFor(const PkcheckChild::Outcome& outcome) {
  if (!outcome.started) return BrokerIssue::authorizationUnavailable;
  if (!outcome.exitStatus) return BrokerIssue::authorizationFailed;
  switch (*outcome.exitStatus) {
    case 0:
      return std::nullopt;
    case 2:
    case 126:
    case 127:
      return BrokerIssue::authorizationUnavailable;
    case 3:
      return BrokerIssue::authorizationCanceled;
    default:
      return BrokerIssue::authorizationFailed;
  }
}

}  // namespace

PolkitApprovalAuthorization::PolkitApprovalAuthorization(Options options)
    : options_(std::move(options)), environment_(childEnvironment()) {}

std::vector<std::string> PolkitApprovalAuthorization::arguments(const ReviewRow& row,
                                                                ReviewVerdict verdict,
                                                                const PeerProcess& client) const {
  // The start time pins the pid, so a client that exits cannot hand its
  // confirmation to a process that inherits the number.
  std::vector<std::string> arguments = {
      options_.pkcheckPath,
      "--action-id",
      options_.actionID,
      "--process",
      std::to_string(client.pid) + "," + std::to_string(client.startTime) + "," +
          std::to_string(client.uid),
      "--allow-user-interaction",
  };
  if (options_.reasonAsMessage) {
    arguments.insert(arguments.end(), {"--detail", "polkit.message", approvalReason(row, verdict)});
  }
  return arguments;
}

boost::asio::awaitable<void> PolkitApprovalAuthorization::authorize(
    const ReviewRow& row, ReviewVerdict verdict, const PeerProcess& client) const {
  auto command = arguments(row, verdict, client);
  PkcheckChild::Outcome outcome;
  // A cancelled coroutine may also see its next co_await throw operation_aborted
  // (Asio's default) or Cancelled; each is the user's prompt being withdrawn.
  try {
    // Separate statements: g++ 12 miscompiles a co_await inside a condition.
    const bool cancelledBefore = co_await isCancelled();
    if (cancelledBefore) fail(BrokerIssue::authorizationCanceled);
    outcome = co_await PkcheckChild::run(command, environment_, options_.killGrace);
    const bool cancelledAfter = co_await isCancelled();
    if (outcome.cancelled || cancelledAfter) fail(BrokerIssue::authorizationCanceled);
  } catch (const Cancelled&) {
    fail(BrokerIssue::authorizationCanceled);
  } catch (const boost::system::system_error& error) {
    if (error.code() != boost::asio::error::operation_aborted) throw;
    fail(BrokerIssue::authorizationCanceled);
  }
  if (auto issue = issueFor(outcome)) fail(*issue);
}

}  // namespace zarvopr
