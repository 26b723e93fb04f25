#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "authorization/ApprovalAuthorization.h"
#include "cli/GHCLI.h"
#include "cli/GitHubRateLimit.h"
#include "gateway/GitHubGateway.h"
#include "platform/Clock.h"
#include "platform/PeerProcess.h"
#include "storage/ApprovalFenceStore.h"
#include "storage/PrivateStorage.h"
#include "storage/ReviewTickets.h"
#include "wire/ConnectionRecords.h"
#include "wire/InboxPage.h"
#include "wire/PullAction.h"
#include "wire/PullDetail.h"
#include "wire/ReviewVerdict.h"

namespace zarvopr {

// The one holder of review state. Every member function runs on strand() (the
// endpoint spawns each call's task there) and must be called from a coroutine
// running on it; steps never interleave except where a task suspends, and the
// flags `exclusive`, `approving` and `activeRead` make conflicting operations
// fail at once with busy. See platform/Cancellation.h for the task model.
//
// Each operation switches its task's this_coro::throw_if_cancelled off, so a
// cancellation surfaces only at the fixed check points (as Cancelled) and
// never half-way through a step that must finish, such as recording the
// outcome of a review that was already sent. The caller's own coroutine keeps
// that setting after the call returns.
class ReviewSession {
 public:
  using Strand = boost::asio::strand<boost::asio::any_io_executor>;
  // Tells client connections apart (0: a call made without one). The snapshot
  // belongs to the connection whose load produced it, so that one client
  // leaving does not end what another is reviewing from.
  using ConnectionID = uint64_t;

  struct Components {
    boost::asio::any_io_executor executor;  // the service's event loop
    boost::asio::any_io_executor blocking;  // pool for ledger transactions
    PrivateStorage storage;
    std::shared_ptr<const GHCLI> cli;              // null: build around `gateway` instead
    std::shared_ptr<const GitHubGateway> gateway;  // ready-made gateway (tests)
    std::shared_ptr<const ApprovalAuthorization> authorization;
    std::shared_ptr<const Clock> clock;
    double refreshSpacing = 10.0;
  };

  explicit ReviewSession(Components components);
  ~ReviewSession();

  const Strand& strand() const { return strand_; }

  // --- the nine operations ---
  boost::asio::awaitable<GitHubAccountChoices> availableAccounts();
  boost::asio::awaitable<ConnectionSummary> selectAccount(
      std::string login, std::optional<std::string> expectedAccountID);
  boost::asio::awaitable<void> setRepositories(std::vector<std::string> repositories,
                                               std::optional<std::string> login,
                                               std::optional<std::string> expectedAccountID);
  boost::asio::awaitable<ConnectionSummary> connectionInfo();
  // `progress` hears how a repository-mode load advances, until it ends.
  boost::asio::awaitable<InboxPage> loadInbox(std::optional<std::string> login,
                                              std::optional<std::string> expectedAccountID,
                                              bool includeDeployments, ConnectionID connection = 0,
                                              GitHubGateway::InboxProgress progress = {});
  boost::asio::awaitable<PullDetail> pullDetail(std::string repository, int64_t number,
                                                std::string pullID,
                                                std::optional<std::string> login,
                                                std::optional<std::string> expectedAccountID);
  boost::asio::awaitable<void> pullAction(PullAction action, std::string repository, int64_t number,
                                          std::string pullID, std::optional<std::string> login,
                                          std::optional<std::string> expectedAccountID);
  boost::asio::awaitable<void> review(std::string ticket, std::string revision,
                                      ReviewVerdict verdict, std::optional<std::string> body,
                                      PeerProcess client, ConnectionID connection = 0);
  boost::asio::awaitable<bool> resolveUncertainApproval(std::string ticket, std::string revision);

  // --- shared steps ---
  // Ends the snapshot for everyone (a change of identity or of the followed
  // repositories): loads and reviews in flight answer locked. Strand only.
  void invalidateSnapshot();
  // A client connection has gone (run on the strand before its calls are
  // cancelled). Ends the snapshot when the connection's load produced it or
  // the connection holds one of its tickets, and ends every review that holds
  // a ticket of the connection's snapshot. Rows that reviews of other
  // connections hold stay theirs, and loads in flight go on: they produce a
  // snapshot of their own.
  void connectionEnded(ConnectionID connection);

  // Read-only views for tests and diagnostics (strand only).
  const std::optional<std::string>& selectedLogin() const { return selectedLogin_; }
  const std::optional<std::string>& selectedAccountID() const { return selectedAccountID_; }
  const boost::uuids::uuid& snapshotEpoch() const { return snapshotEpoch_; }
  const ReviewTickets& tickets() const { return tickets_; }
  Date throttledUntil() const { return throttledUntil_; }
  Date earliestRefresh() const { return earliestRefresh_; }
  bool isLoading() const { return activeRead_ != nullptr; }
  // The one rate-limit budget every wire of this session shares; null when the
  // session was built around a ready-made gateway.
  const std::shared_ptr<Budget>& budget() const { return budget_; }

 private:
  struct Connection {
    std::shared_ptr<const GitHubGateway> gateway;
    std::string login;
    std::string id;
  };
  struct ActiveRead;
  struct SnapshotAccount {
    std::string login;
    std::string id;
  };
  // A review in flight holding its ticket; `ended` once the connection behind
  // the review or behind the row's snapshot has gone.
  struct TicketHold {
    ConnectionID holder = 0;
    std::optional<ConnectionID> rowOwner;
    bool ended = false;
  };

  // Shared steps, each implemented next to its main user.
  void requireIdle() const;
  void adoptIdentity(const std::optional<std::string>& login,
                     const std::optional<std::string>& accountID);
  Date now() const;
  boost::asio::awaitable<GitHubAccountChoices> listAccounts();
  boost::asio::awaitable<Connection> resolveConnection();
  boost::asio::awaitable<Connection> bindConnection(std::string login);
  boost::asio::awaitable<ConnectionSummary> connectionSummary();
  boost::asio::awaitable<void> proveRepository(const Connection& connection,
                                               const RepositoryName& repository);
  boost::asio::awaitable<InboxPage> waitForLoad(std::shared_ptr<ActiveRead> read);
  boost::asio::awaitable<InboxPage> loadSnapshot(bool includeDeployments, ConnectionID owner,
                                                 GitHubGateway::InboxProgress progress);
  boost::asio::awaitable<InboxPage> fetchSnapshot(bool includeDeployments, ConnectionID owner,
                                                  GitHubGateway::InboxProgress progress);
  [[noreturn]] void enterThrottleWindow();
  void refuseInsideThrottleWindow() const;
  RepositoryName followedRepository(std::string_view repository) const;
  boost::asio::awaitable<void> submitReview(const ReviewRow& row, ReviewVerdict verdict,
                                            std::optional<std::string> body,
                                            const SnapshotAccount& account, const TicketHold& hold,
                                            const std::string& ticket, const std::string& revision,
                                            PeerProcess client);
  boost::asio::awaitable<void> confirmPresence(const ReviewRow& row, ReviewVerdict verdict,
                                               const PeerProcess& client);
  boost::asio::awaitable<std::shared_ptr<const GitHubGateway>> reviewGateway(
      const SnapshotAccount& account);
  boost::asio::awaitable<void> sendRecorded(const GitHubGateway& gateway, const ReviewRow& row,
                                            ReviewVerdict verdict, std::optional<std::string> body,
                                            const std::string& stable, const std::string& legacy);
  template <typename Transaction>
  boost::asio::awaitable<void> inLedger(Transaction transaction);

  Strand strand_;
  Components components_;
  std::shared_ptr<Budget> budget_;
  std::shared_ptr<const GitHubGateway> gateway_;
  ApprovalFenceStore fences_;

  std::optional<std::string> selectedLogin_;
  std::optional<std::string> selectedAccountID_;
  std::optional<GitHubAccountChoices> accountChoices_;
  bool exclusive_ = false;
  bool approving_ = false;
  std::shared_ptr<ActiveRead> activeRead_;
  ReviewTickets tickets_;
  std::optional<SnapshotAccount> snapshotAccount_;
  std::optional<ConnectionID> snapshotOwner_;
  std::vector<std::shared_ptr<TicketHold>> holds_;
  Date earliestRefresh_ = Date::distantPast();
  Date throttledUntil_ = Date::distantPast();
  boost::uuids::uuid snapshotEpoch_{};
};

}  // namespace zarvopr
