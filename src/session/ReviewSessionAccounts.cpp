// Accounts and the connection every GitHub operation works through.
#include <algorithm>
#include <boost/asio/this_coro.hpp>

#include "cli/GHCLIWire.h"
#include "platform/Cancellation.h"
#include "session/FlagGuard.h"
#include "session/ReviewSession.h"
#include "wire/Failure.h"
#include "wire/FailureRecords.h"
#include "wire/Syntax.h"
#include "wire/Text.h"

namespace zarvopr {
namespace asio = boost::asio;

namespace {

bool sameLogin(std::string_view a, std::string_view b) {
  return text::asciiLowercase(a) == text::asciiLowercase(b);
}

}  // namespace

asio::awaitable<GitHubAccountChoices> ReviewSession::listAccounts() {
  if (!components_.cli || !budget_) fail(BrokerIssue::responseInvalid);
  if (now() < budget_->notBefore()) fail(BrokerIssue::throttled);
  co_return co_await components_.cli->accounts();
}

asio::awaitable<GitHubAccountChoices> ReviewSession::availableAccounts() {
  co_await asio::this_coro::throw_if_cancelled(false);
  requireIdle();
  FlagGuard guard(exclusive_);
  if (!components_.cli) co_return GitHubAccountChoices{};
  auto choices = co_await listAccounts();
  co_await throwIfCancelled();
  accountChoices_ = choices;
  co_return choices;
}

asio::awaitable<ReviewSession::Connection> ReviewSession::resolveConnection() {
  if (!components_.cli) {
    auto viewer = co_await gateway_->viewer();
    co_return Connection{gateway_, viewer.login, viewer.id};
  }
  if (!selectedLogin_) {
    if (!accountChoices_) accountChoices_ = co_await listAccounts();
    // Another call may have adopted an identity while gh listed the accounts.
    if (!selectedLogin_) {
      if (!accountChoices_->active) fail(BrokerIssue::cliNotAuthenticated);
      selectedLogin_ = accountChoices_->active;
    }
  }
  co_return co_await bindConnection(*selectedLogin_);
}

asio::awaitable<ReviewSession::Connection> ReviewSession::bindConnection(std::string login) {
  auto bound = co_await components_.cli->bound(login);
  if (!budget_) fail(BrokerIssue::responseInvalid);
  auto wire =
      std::make_shared<GHCLIWire>(bound, budget_, components_.cli->host(), components_.clock);
  auto gateway = std::make_shared<GitHubGateway>(std::move(wire), bound);
  auto viewer = co_await gateway->viewer();
  co_await throwIfCancelled();
  // The selection may have moved while gh ran: this viewer then answers for
  // a credential nobody selected any more, and says nothing about the
  // selection that replaced it (or about that selection's snapshot).
  if (!selectedLogin_ || !sameLogin(*selectedLogin_, login)) fail(BrokerIssue::differentAccounts);
  if (!sameLogin(viewer.login, login) || (selectedAccountID_ && *selectedAccountID_ != viewer.id)) {
    invalidateSnapshot();
    fail(BrokerIssue::differentAccounts);
  }
  selectedAccountID_ = viewer.id;
  co_return Connection{std::move(gateway), viewer.login, viewer.id};
}

asio::awaitable<ConnectionSummary> ReviewSession::connectionSummary() {
  auto repositories = components_.storage.loadRepositories();
  std::optional<Connection> connection;
  std::exception_ptr error;
  try {
    connection = co_await resolveConnection();
  } catch (const Cancelled&) {
    throw;
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    if (!components_.cli) std::rethrow_exception(error);
    BrokerIssue issue = BrokerIssue::cliCommandFailed;
    try {
      std::rethrow_exception(error);
    } catch (const BrokerFailure& failure) {
      issue = failure.issue();
    } catch (...) {
    }
    throw CLIConnectionFailure{issue, components_.cli->environmentInfo()};
  }
  if (snapshotAccount_ && snapshotAccount_->id != connection->id) invalidateSnapshot();

  ConnectionSummary summary;
  summary.account = connection->login;
  summary.accountID = connection->id;
  for (const auto& repository : repositories) summary.repositories.push_back(repository.value());
  if (components_.cli) {
    summary.cliPath = components_.cli->resolvedExecutable();
    summary.cliEnvironment = components_.cli->environmentInfo();
  }
  co_return summary;
}

asio::awaitable<ConnectionSummary> ReviewSession::connectionInfo() {
  co_await asio::this_coro::throw_if_cancelled(false);
  requireIdle();
  FlagGuard guard(exclusive_);
  co_return co_await connectionSummary();
}

asio::awaitable<ConnectionSummary> ReviewSession::selectAccount(
    std::string login, std::optional<std::string> expectedAccountID) {
  co_await asio::this_coro::throw_if_cancelled(false);
  if (!isValidLogin(login) || (expectedAccountID && !isValidNodeID(*expectedAccountID)) ||
      !components_.cli) {
    fail(BrokerIssue::responseInvalid);
  }
  requireIdle();
  FlagGuard guard(exclusive_);
  if (!(selectedLogin_ && sameLogin(*selectedLogin_, login) &&
        selectedAccountID_ == expectedAccountID)) {
    invalidateSnapshot();
    selectedLogin_ = login;
    selectedAccountID_ = expectedAccountID;
    earliestRefresh_ = Date::distantPast();
  }
  std::optional<GitHubAccountChoices> cached = accountChoices_;
  GitHubAccountChoices choices = cached ? std::move(*cached) : GitHubAccountChoices{};
  if (!cached) choices = co_await listAccounts();
  auto listed = std::find_if(choices.logins.begin(), choices.logins.end(),
                             [&](const std::string& each) { return sameLogin(each, login); });
  if (listed == choices.logins.end()) fail(BrokerIssue::cliNotAuthenticated);
  co_await throwIfCancelled();
  selectedLogin_ = *listed;
  accountChoices_ = std::move(choices);
  co_return co_await connectionSummary();
}

}  // namespace zarvopr
