#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/uuid/uuid.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/PeerProcess.h"

namespace zarvopr {

class ReviewSession;

// The nine operations for one client connection, independent of the bus that
// carries them. Every call becomes its own task on the session's strand and is
// answered exactly once through its reply callback, on success and failure
// alike; failures arrive as wire strings. Safe for concurrent calls from any
// thread. Replies are made from the task (the session strand).
class BrokerEndpoint : public std::enable_shared_from_this<BrokerEndpoint> {
 public:
  // (JSON text, null) on success; (null, wire string) on failure.
  using PairReply =
      std::function<void(std::optional<std::string> data, std::optional<std::string> failure)>;
  // null on success; the wire string on failure.
  using StringReply = std::function<void(std::optional<std::string> failure)>;
  // How the call's own inbox load advances (repositories read, of all).
  using Progress = std::function<void(size_t done, size_t total)>;

  // Largest action document the client may send.
  static constexpr size_t kMaxActionBytes = 300000;

  static std::shared_ptr<BrokerEndpoint> create(std::shared_ptr<ReviewSession> session,
                                                PeerProcess client);
  ~BrokerEndpoint();

  void availableAccounts(PairReply reply);
  void selectAccount(std::string login, std::optional<std::string> expectedAccountID,
                     PairReply reply);
  void setRepositories(std::vector<std::string> repositories, std::optional<std::string> login,
                       std::optional<std::string> expectedAccountID, StringReply reply);
  void connectionInfo(PairReply reply);
  void loadInbox(std::optional<std::string> login, std::optional<std::string> expectedAccountID,
                 bool includeDeployments, PairReply reply, Progress progress = {});
  void pullDetail(std::string repository, int64_t number, std::string pullID,
                  std::optional<std::string> login, std::optional<std::string> expectedAccountID,
                  PairReply reply);
  void pullAction(std::string action, std::string repository, int64_t number, std::string pullID,
                  std::optional<std::string> login, std::optional<std::string> expectedAccountID,
                  StringReply reply);
  void review(std::string ticket, std::string revision, std::string verdict,
              std::optional<std::string> body, StringReply reply);
  void resolveUncertainApproval(std::string ticket, std::string revision, PairReply reply);

  // Ends the connection: no new work is accepted, every in-flight task is
  // cancelled and the session is told the connection has gone (which ends the
  // snapshot its load produced, not another connection's). Idempotent: only
  // the first call has an effect.
  void beginClosing();

  bool isClosing() const;
  // Calls registered and not yet finished.
  size_t inFlight() const;

 private:
  struct Task;
  // Yields the JSON text of the record, or nothing for string-only operations.
  using Operation = std::function<boost::asio::awaitable<std::optional<std::string>>()>;

  BrokerEndpoint(std::shared_ptr<ReviewSession> session, PeerProcess client);

  void perform(Operation operation, PairReply reply);
  void performString(Operation operation, StringReply reply);
  boost::asio::awaitable<void> run(std::shared_ptr<Task> task, Operation operation,
                                   PairReply reply);
  void finish(const boost::uuids::uuid& key);

  std::shared_ptr<ReviewSession> session_;
  PeerProcess client_;
  uint64_t connection_;  // this connection's ReviewSession::ConnectionID

  mutable std::mutex mutex_;
  std::map<boost::uuids::uuid, std::shared_ptr<Task>> work_;  // guarded by mutex_
  bool closing_ = false;                                      // guarded by mutex_
};

}  // namespace zarvopr
