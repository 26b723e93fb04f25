// The followed repositories.
#include <boost/asio/this_coro.hpp>
#include <boost/json/parse.hpp>

#include "platform/Cancellation.h"
#include "session/FlagGuard.h"
#include "session/ReviewSession.h"
#include "wire/Failure.h"
#include "wire/FailureRecords.h"

namespace zarvopr {
namespace asio = boost::asio;

namespace {

// The canonical full name GitHub reports in a repository answer.
RepositoryName reportedName(const std::string& body) {
  boost::system::error_code error;
  auto parsed = boost::json::parse(body, error);
  const boost::json::object* object = error ? nullptr : parsed.if_object();
  const boost::json::value* fullName = object ? object->if_contains("full_name") : nullptr;
  if (!fullName || !fullName->is_string()) fail(BrokerIssue::responseInvalid);
  std::string_view name = fullName->get_string();
  if (!RepositoryName::isValid(name)) fail(BrokerIssue::responseInvalid);
  return RepositoryName::canonical(name);
}

// Runs one check of one repository; its failure names what failed.
template <typename Check>
asio::awaitable<void> checked(ConnectionFailure context, Check check) {
  std::optional<BrokerIssue> issue;
  try {
    co_await check();
  } catch (const Cancelled&) {
    throw;
  } catch (const BrokerFailure& failure) {
    issue = failure.issue();
  } catch (...) {
    issue = BrokerIssue::transportUnavailable;
  }
  if (issue) {
    context.issue = *issue;
    throw context;
  }
}

}  // namespace

asio::awaitable<void> ReviewSession::proveRepository(const Connection& connection,
                                                     const RepositoryName& repository) {
  ConnectionFailure context{BrokerIssue::transportUnavailable, connection.login, repository.value(),
                            ConnectionFailure::Check::repositoryMetadata};
  co_await checked(context, [&]() -> asio::awaitable<void> {
    auto body = co_await connection.gateway->request("/repos/" + repository.value());
    if (reportedName(body) != repository) fail(BrokerIssue::responseInvalid);
  });
  context.check = ConnectionFailure::Check::pullRequests;
  co_await checked(context, [&]() -> asio::awaitable<void> {
    co_await connection.gateway->listOpenPulls(repository);
  });
}

asio::awaitable<void> ReviewSession::setRepositories(std::vector<std::string> repositories,
                                                     std::optional<std::string> login,
                                                     std::optional<std::string> expectedAccountID) {
  co_await asio::this_coro::throw_if_cancelled(false);
  requireIdle();
  FlagGuard guard(exclusive_);
  adoptIdentity(login, expectedAccountID);
  std::vector<RepositoryName> list;
  if (!repositories.empty()) list = canonicalRepositoryList(repositories);
  auto connection = co_await resolveConnection();
  for (const auto& repository : list) co_await proveRepository(connection, repository);
  co_await throwIfCancelled();
  components_.storage.saveRepositories(list);
  invalidateSnapshot();
  earliestRefresh_ = Date::distantPast();
}

}  // namespace zarvopr
