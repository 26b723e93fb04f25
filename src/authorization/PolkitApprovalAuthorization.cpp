#include "authorization/PolkitApprovalAuthorization.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <cstdlib>
#include <optional>

#include "authorization/PkcheckChild.h"
#include "platform/Cancellation.h"
#include "wire/ApprovalReason.h"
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

constexpr int kNotAuthorized = 1;
constexpr int kPolkitError = 127;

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
    : options_(std::move(options)), environment_(childEnvironment()) {
  if (!options_.sessions) options_.sessions = std::make_shared<LogindSessions>();
}

std::vector<std::string> PolkitApprovalAuthorization::arguments(
    const PeerProcess& client, const std::optional<std::string>& reason) const {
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
  if (reason) arguments.insert(arguments.end(), {"--detail", "polkit.message", *reason});
  return arguments;
}

boost::asio::awaitable<PkcheckChild::Outcome> PolkitApprovalAuthorization::check(
    std::vector<std::string> command) const {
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
  co_return outcome;
}

boost::asio::awaitable<void> PolkitApprovalAuthorization::authorize(
    const ReviewRow& row, ReviewVerdict verdict, const PeerProcess& client) const {
  std::optional<std::string> reason;
  if (options_.reasonAsMessage) reason = approvalReason(row, verdict);
  auto outcome = co_await check(arguments(client, reason));
  // polkit refuses a message from a caller the action does not name as its
  // owner before it opens any dialog, so asking again cannot prompt twice.
  if (reason && outcome.exitStatus == kPolkitError) {
    outcome = co_await check(arguments(client, std::nullopt));
  }
  auto issue = issueFor(outcome);
  // polkit says only "no" where its defaults deny a session-less or inactive
  // caller; that is no failed authentication. Never asked after a "yes".
  if (issue == BrokerIssue::authorizationFailed && outcome.exitStatus == kNotAuthorized &&
      !options_.sessions->hasActiveLocalSession(client)) {
    issue = BrokerIssue::authorizationUnavailable;
  }
  if (issue) fail(*issue);
}

}  // namespace zarvopr
