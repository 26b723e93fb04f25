// Pull detail and pull actions.
#include <algorithm>
#include <boost/asio/this_coro.hpp>

#include "gateway/SubmissionFailure.h"
#include "platform/Cancellation.h"
#include "session/FlagGuard.h"
#include "session/ReviewSession.h"
#include "wire/Failure.h"

namespace zarvopr {
namespace asio = boost::asio;

RepositoryName ReviewSession::followedRepository(std::string_view repository) const {
  auto canonical = RepositoryName::canonical(repository);
  auto followed = components_.storage.loadRepositories();
  if (!followed.empty() &&
      std::find(followed.begin(), followed.end(), canonical) == followed.end()) {
    fail(BrokerIssue::accessDenied);
  }
  return canonical;
}

asio::awaitable<PullDetail> ReviewSession::pullDetail(
    std::string repository, int64_t number, std::string pullID, std::optional<std::string> login,
    std::optional<std::string> expectedAccountID) {
  co_await asio::this_coro::throw_if_cancelled(false);
  if (exclusive_) fail(BrokerIssue::busy);
  adoptIdentity(login, expectedAccountID);
  refuseInsideThrottleWindow();
  auto canonical = followedRepository(repository);
  auto connection = co_await resolveConnection();
  auto detail = co_await connection.gateway->pullDetail(canonical, number, std::move(pullID));
  co_await throwIfCancelled();
  co_return detail;
}

asio::awaitable<void> ReviewSession::pullAction(PullAction action, std::string repository,
                                                int64_t number, std::string pullID,
                                                std::optional<std::string> login,
                                                std::optional<std::string> expectedAccountID) {
  co_await asio::this_coro::throw_if_cancelled(false);
  if (!action.isValid()) fail(BrokerIssue::responseInvalid);
  // Tested before adopting: an account choice in progress must not see the
  // identity move under it.
  if (exclusive_ || approving_) fail(BrokerIssue::busy);
  adoptIdentity(login, expectedAccountID);
  FlagGuard guard(approving_);
  auto canonical = followedRepository(repository);
  auto connection = co_await resolveConnection();
  co_await connection.gateway->verifyAction(canonical, number, std::move(pullID), connection.id,
                                            action);
  co_await throwIfCancelled();
  std::optional<BrokerIssue> issue;
  try {
    co_await connection.gateway->performAction(action, canonical, number, connection.id);
  } catch (const SubmissionFailure& failure) {
    issue = failure.issue();  // uncertainSubmission for an uncertain outcome
  } catch (...) {
    // Once handed to gh, the write may have reached GitHub.
    issue = BrokerIssue::uncertainSubmission;
  }
  if (issue) fail(*issue);
}

}  // namespace zarvopr
