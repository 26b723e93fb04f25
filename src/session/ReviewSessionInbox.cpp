// Inbox loading and refresh control.
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/uuid/random_generator.hpp>
#include <utility>

#include "cli/CLIRequestFailure.h"
#include "platform/Cancellation.h"
#include "session/ActiveRead.h"
#include "session/ReviewSession.h"
#include "wire/Failure.h"
#include "wire/FailureRecords.h"

namespace zarvopr {
namespace asio = boost::asio;

namespace {

constexpr double kThrottleFloor = 120.0;
constexpr double kThrottleCap = 3600.0;

bool isThrottled(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const BrokerFailure& failure) {
    return failure.issue() == BrokerIssue::throttled;
  } catch (const CLIRequestFailure& failure) {
    return failure.issue() == BrokerIssue::throttled;
  } catch (...) {
    return false;
  }
}

}  // namespace

void ReviewSession::refuseInsideThrottleWindow() const {
  if (now() < throttledUntil_) throw ThrottleFailure{throttledUntil_};
}

void ReviewSession::enterThrottleWindow() {
  Date at = now();
  Date notBefore = budget_ ? budget_->notBefore() : Date::distantPast();
  Date resume = earlier(later(at + kThrottleFloor, notBefore), at + kThrottleCap);
  throttledUntil_ = resume;
  throw ThrottleFailure{resume};
}

asio::awaitable<InboxPage> ReviewSession::loadInbox(std::optional<std::string> login,
                                                    std::optional<std::string> expectedAccountID,
                                                    bool includeDeployments,
                                                    ConnectionID connection,
                                                    GitHubGateway::InboxProgress progress) {
  co_await asio::this_coro::throw_if_cancelled(false);
  // Nothing below suspends until the load task exists, so the checks and the
  // updates of earliestRefresh and activeRead are one step.
  if (exclusive_) fail(BrokerIssue::busy);
  adoptIdentity(login, expectedAccountID);
  Date at = now();
  refuseInsideThrottleWindow();
  if (at < earliestRefresh_) fail(BrokerIssue::refreshTooSoon);
  earliestRefresh_ = at + components_.refreshSpacing;
  if (activeRead_) activeRead_->cancel();

  auto read = std::make_shared<ActiveRead>();
  read->id = boost::uuids::random_generator()();
  activeRead_ = read;
  asio::co_spawn(strand_, loadSnapshot(includeDeployments, connection, std::move(progress)),
                 asio::bind_cancellation_slot(
                     read->signal.slot(), [this, read](std::exception_ptr error, InboxPage page) {
                       read->finished = true;
                       if (error) {
                         read->error = error;
                       } else {
                         read->page = std::move(page);
                       }
                       if (read->waiter) asio::post(strand_, std::exchange(read->waiter, {}));
                     }));
  auto page = co_await waitForLoad(read);
  co_return page;
}

asio::awaitable<InboxPage> ReviewSession::waitForLoad(std::shared_ptr<ActiveRead> read) {
  // Named, not a temporary inside the co_await: GCC 12 destroys such
  // temporaries twice, and this one owns a reference to the load.
  auto initiate = [read](auto handler) {
    using Handler = decltype(handler);
    auto shared = std::make_shared<Handler>(std::move(handler));
    auto slot = asio::get_associated_cancellation_slot(*shared);
    if (slot.is_connected()) {
      slot.assign([read](asio::cancellation_type) { read->cancel(); });
    }
    read->waiter = [shared] {
      asio::get_associated_cancellation_slot(*shared).clear();
      std::move (*shared)();
    };
  };
  if (!read->finished) {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(initiate),
                                                                          asio::use_awaitable);
  }
  if (activeRead_ == read) activeRead_.reset();
  // A superseded or cancelled load may end in whatever failure the layer it
  // was stopped in chose; its caller is told it was cancelled.
  if (read->cancelRequested && !read->page) throw Cancelled();
  if (read->error) std::rethrow_exception(read->error);
  co_return std::move(*read->page);
}

asio::awaitable<InboxPage> ReviewSession::loadSnapshot(bool includeDeployments, ConnectionID owner,
                                                       GitHubGateway::InboxProgress progress) {
  co_await asio::this_coro::throw_if_cancelled(false);
  std::optional<InboxPage> page;
  std::exception_ptr error;
  try {
    page = co_await fetchSnapshot(includeDeployments, owner, std::move(progress));
  } catch (...) {
    error = std::current_exception();
  }
  if (page) co_return std::move(*page);
  if (isThrottled(error)) enterThrottleWindow();
  std::rethrow_exception(error);
}

asio::awaitable<InboxPage> ReviewSession::fetchSnapshot(bool includeDeployments, ConnectionID owner,
                                                        GitHubGateway::InboxProgress progress) {
  auto epoch = snapshotEpoch_;
  auto repositories = components_.storage.loadRepositories();
  auto connection = co_await resolveConnection();
  auto result =
      co_await connection.gateway->fetchInbox(repositories, connection.login, connection.id,
                                              includeDeployments, now(), std::move(progress));
  co_await throwIfCancelled();
  if (snapshotEpoch_ != epoch) fail(BrokerIssue::locked);

  InboxPage page;
  page.account = connection.login;
  for (const auto& repository : repositories) page.repositories.push_back(repository.value());
  page.fetchedAt = now();
  page.accountID = connection.id;
  page.rows = std::move(result.rows);
  page.limit = result.limit;
  tickets_.snapshot(page.rows, page.fetchedAt);
  snapshotAccount_ = SnapshotAccount{connection.login, connection.id};
  snapshotOwner_ = owner;
  co_return page;
}

}  // namespace zarvopr
