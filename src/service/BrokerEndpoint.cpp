#include "service/BrokerEndpoint.h"

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/value.hpp>
#include <boost/uuid/random_generator.hpp>
#include <exception>

#include "platform/Cancellation.h"
#include "session/ReviewSession.h"
#include "wire/BodyText.h"
#include "wire/Failure.h"
#include "wire/FailureRecords.h"
#include "wire/Json.h"

namespace zarvopr {

namespace asio = boost::asio;

struct BrokerEndpoint::Task {
  boost::uuids::uuid key;
  // Emitted on the strand; reaches whatever the task is suspended in.
  asio::cancellation_signal signal;
  // Set the moment the connection closes, before the signal is emitted, so
  // that a step finishing in between is not taken for a success.
  std::atomic<bool> cancelRequested{false};
};

namespace {

std::string transportUnavailable() {
  return std::string(wireName(BrokerIssue::transportUnavailable));
}

// The fixed order in which failures become wire strings; cancellation has been
// ruled out by the caller.
std::string failureText(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const CLIConnectionFailure& f) {
    return wireString(f);
  } catch (const ConnectionFailure& f) {
    return wireString(f);
  } catch (const ThrottleFailure& f) {
    return wireString(f);
  } catch (const BrokerFailure& f) {
    return wireString(f.issue());
  } catch (...) {
    return transportUnavailable();
  }
}

void requireLoginPair(const std::optional<std::string>& login,
                      const std::optional<std::string>& expectedAccountID) {
  if (login.has_value() != expectedAccountID.has_value()) fail(BrokerIssue::responseInvalid);
}

// A comment the records allow always fits the action document around it
// ({"comment":{"_0":…}}).
static_assert(body::kMaxEncodedBytes + 64 <= BrokerEndpoint::kMaxActionBytes);

// Never reused while the process lives, unlike the endpoint's address.
ReviewSession::ConnectionID nextConnection() {
  static std::atomic<ReviewSession::ConnectionID> last{0};
  return ++last;
}

PullAction decodeAction(const std::string& bytes) {
  if (bytes.size() > BrokerEndpoint::kMaxActionBytes) fail(BrokerIssue::responseInvalid);
  try {
    return PullAction::decode(bytes);
  } catch (const BrokerFailure&) {
    throw;
  } catch (...) {
    fail(BrokerIssue::responseInvalid);
  }
}

// Encoded into a named local, never inside co_return or next to a co_await:
// GCC 12 destroys objects twice when such an expression throws.
template <typename Record>
std::optional<std::string> encoded(const Record& record) {
  return json::serialize(toJson(record));
}

std::optional<std::string> encoded(const InboxPage& page) { return toJsonText(page); }

}  // namespace

std::shared_ptr<BrokerEndpoint> BrokerEndpoint::create(std::shared_ptr<ReviewSession> session,
                                                       PeerProcess client) {
  return std::shared_ptr<BrokerEndpoint>(new BrokerEndpoint(std::move(session), client));
}

BrokerEndpoint::BrokerEndpoint(std::shared_ptr<ReviewSession> session, PeerProcess client)
    : session_(std::move(session)), client_(client), connection_(nextConnection()) {}

BrokerEndpoint::~BrokerEndpoint() = default;

void BrokerEndpoint::availableAccounts(PairReply reply) {
  perform(
      [session = session_]() -> asio::awaitable<std::optional<std::string>> {
        auto choices = co_await session->availableAccounts();
        auto text = encoded(choices);
        co_return text;
      },
      std::move(reply));
}

void BrokerEndpoint::selectAccount(std::string login, std::optional<std::string> expectedAccountID,
                                   PairReply reply) {
  perform(
      [session = session_, login = std::move(login),
       expected = std::move(expectedAccountID)]() -> asio::awaitable<std::optional<std::string>> {
        auto summary = co_await session->selectAccount(login, expected);
        auto text = encoded(summary);
        co_return text;
      },
      std::move(reply));
}

void BrokerEndpoint::setRepositories(std::vector<std::string> repositories,
                                     std::optional<std::string> login,
                                     std::optional<std::string> expectedAccountID,
                                     StringReply reply) {
  performString(
      [session = session_, repositories = std::move(repositories), login = std::move(login),
       expected = std::move(expectedAccountID)]() -> asio::awaitable<std::optional<std::string>> {
        requireLoginPair(login, expected);
        co_await session->setRepositories(repositories, login, expected);
        co_return std::nullopt;
      },
      std::move(reply));
}

void BrokerEndpoint::connectionInfo(PairReply reply) {
  perform(
      [session = session_]() -> asio::awaitable<std::optional<std::string>> {
        auto summary = co_await session->connectionInfo();
        auto text = encoded(summary);
        co_return text;
      },
      std::move(reply));
}

void BrokerEndpoint::loadInbox(std::optional<std::string> login,
                               std::optional<std::string> expectedAccountID,
                               bool includeDeployments, PairReply reply, Progress progress) {
  perform(
      [session = session_, connection = connection_, login = std::move(login),
       expected = std::move(expectedAccountID), includeDeployments,
       progress = std::move(progress)]() -> asio::awaitable<std::optional<std::string>> {
        requireLoginPair(login, expected);
        auto page =
            co_await session->loadInbox(login, expected, includeDeployments, connection, progress);
        auto text = encoded(page);
        co_return text;
      },
      std::move(reply));
}

void BrokerEndpoint::pullDetail(std::string repository, int64_t number, std::string pullID,
                                std::optional<std::string> login,
                                std::optional<std::string> expectedAccountID, PairReply reply) {
  perform(
      [session = session_, repository = std::move(repository), number, pullID = std::move(pullID),
       login = std::move(login),
       expected = std::move(expectedAccountID)]() -> asio::awaitable<std::optional<std::string>> {
        requireLoginPair(login, expected);
        auto detail = co_await session->pullDetail(repository, number, pullID, login, expected);
        auto text = encoded(detail);
        co_return text;
      },
      std::move(reply));
}

void BrokerEndpoint::pullAction(std::string action, std::string repository, int64_t number,
                                std::string pullID, std::optional<std::string> login,
                                std::optional<std::string> expectedAccountID, StringReply reply) {
  performString(
      [session = session_, action = std::move(action), repository = std::move(repository), number,
       pullID = std::move(pullID), login = std::move(login),
       expected = std::move(expectedAccountID)]() -> asio::awaitable<std::optional<std::string>> {
        PullAction decoded = decodeAction(action);
        requireLoginPair(login, expected);
        co_await session->pullAction(std::move(decoded), repository, number, pullID, login,
                                     expected);
        co_return std::nullopt;
      },
      std::move(reply));
}

void BrokerEndpoint::review(std::string ticket, std::string revision, std::string verdict,
                            std::optional<std::string> body, StringReply reply) {
  performString(
      [session = session_, client = client_, connection = connection_, ticket = std::move(ticket),
       revision = std::move(revision), verdict = std::move(verdict),
       body = std::move(body)]() -> asio::awaitable<std::optional<std::string>> {
        std::optional<ReviewVerdict> chosen = reviewVerdictFromWire(verdict);
        if (!chosen) fail(BrokerIssue::responseInvalid);
        co_await session->review(ticket, revision, *chosen, body, client, connection);
        co_return std::nullopt;
      },
      std::move(reply));
}

void BrokerEndpoint::resolveUncertainApproval(std::string ticket, std::string revision,
                                              PairReply reply) {
  perform(
      [session = session_, ticket = std::move(ticket),
       revision = std::move(revision)]() -> asio::awaitable<std::optional<std::string>> {
        UncertainApprovalResolution resolution;
        resolution.approved = co_await session->resolveUncertainApproval(ticket, revision);
        auto text = encoded(resolution);
        co_return text;
      },
      std::move(reply));
}

void BrokerEndpoint::performString(Operation operation, StringReply reply) {
  perform(std::move(operation), [reply = std::move(reply)](std::optional<std::string>,
                                                           std::optional<std::string> failure) {
    reply(std::move(failure));
  });
}

void BrokerEndpoint::perform(Operation operation, PairReply reply) {
  auto task = std::make_shared<Task>();
  task->key = boost::uuids::random_generator()();
  std::unique_lock lock(mutex_);
  if (closing_) {
    lock.unlock();
    reply(std::nullopt, transportUnavailable());
    return;
  }
  // Spawned while the lock is held so that the task's own removal can never
  // come before its registration; the body starts with a post, so nothing of
  // it runs inside this region.
  work_.emplace(task->key, task);
  // The completion handler keeps the endpoint alive until the body has ended:
  // the listener drops a departed peer's endpoint before its tasks even start.
  asio::co_spawn(
      session_->strand(), run(task, std::move(operation), std::move(reply)),
      asio::bind_cancellation_slot(task->signal.slot(),
                                   [task, self = shared_from_this()](std::exception_ptr) {}));
}

asio::awaitable<void> BrokerEndpoint::run(std::shared_ptr<Task> task, Operation operation,
                                          PairReply reply) {
  std::optional<std::string> data;
  std::exception_ptr failure;
  try {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    if (task->cancelRequested) throw Cancelled();
    co_await throwIfCancelled();
    data = co_await operation();
  } catch (...) {
    failure = std::current_exception();
  }
  // A step that finished after the connection ended must not look like a success.
  try {
    bool cancelled = task->cancelRequested;
    if (!cancelled) cancelled = co_await isCancelled();
    if (cancelled) {
      reply(std::nullopt, transportUnavailable());
    } else if (failure) {
      reply(std::nullopt, failureText(failure));
    } else {
      reply(std::move(data), std::nullopt);
    }
  } catch (...) {
    // The reply went out or could not; either way this call is answered.
  }
  finish(task->key);
}

void BrokerEndpoint::finish(const boost::uuids::uuid& key) {
  std::lock_guard lock(mutex_);
  work_.erase(key);
}

void BrokerEndpoint::beginClosing() {
  std::vector<std::shared_ptr<Task>> tasks;
  {
    std::lock_guard lock(mutex_);
    if (closing_) return;
    closing_ = true;
    for (auto& [key, task] : work_) {
      task->cancelRequested = true;
      tasks.push_back(task);
    }
    work_.clear();
  }
  // Cancellation signals are not thread-safe: emit them on the strand the
  // tasks run on, after the session has seen the connection go (while the
  // tickets its reviews hold are still held).
  asio::post(session_->strand(),
             [session = session_, connection = connection_, tasks = std::move(tasks)] {
               session->connectionEnded(connection);
               for (auto& task : tasks) task->signal.emit(asio::cancellation_type::terminal);
             });
}

bool BrokerEndpoint::isClosing() const {
  std::lock_guard lock(mutex_);
  return closing_;
}

size_t BrokerEndpoint::inFlight() const {
  std::lock_guard lock(mutex_);
  return work_.size();
}

}  // namespace zarvopr
