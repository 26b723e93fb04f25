// Review submission: the order of the safeguards around one review.
#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <memory>
#include <vector>

#include "gateway/SubmissionFailure.h"
#include "platform/Blocking.h"
#include "platform/Cancellation.h"
#include "session/FlagGuard.h"
#include "session/ReviewSession.h"
#include "session/ScopeExit.h"
#include "storage/SubmissionLedger.h"
#include "wire/BodyText.h"
#include "wire/Failure.h"
#include "wire/Syntax.h"
#include "wire/Text.h"

namespace zarvopr {
namespace asio = boost::asio;

namespace {

// Before anything else: a body that could not be sent must never reach the
// prompt or the ledger.
void checkBody(ReviewVerdict verdict, const std::optional<std::string>& body) {
  std::string_view text = body ? std::string_view(*body) : std::string_view();
  if (!body::fits(text)) fail(BrokerIssue::responseInvalid);
  if (verdict != ReviewVerdict::approve && text::isBlank(text)) fail(BrokerIssue::responseInvalid);
}

bool isFollowed(const std::vector<RepositoryName>& followed, const std::string& repository) {
  if (followed.empty()) return true;
  if (!RepositoryName::isValid(repository)) return false;
  return std::find(followed.begin(), followed.end(), RepositoryName::canonical(repository)) !=
         followed.end();
}

BrokerIssue authorizationIssue(BrokerIssue issue) {
  switch (issue) {
    case BrokerIssue::authorizationCanceled:
    case BrokerIssue::authorizationUnavailable:
    case BrokerIssue::authorizationFailed:
    case BrokerIssue::locked:
      return issue;
    default:
      return BrokerIssue::authorizationFailed;
  }
}

}  // namespace

template <typename Transaction>
asio::awaitable<void> ReviewSession::inLedger(Transaction transaction) {
  if (!components_.blocking) {
    transaction(std::stop_token());
    co_return;
  }
  // The lock may take up to 2 s: never on the event loop.
  co_await runBlocking(components_.blocking, std::move(transaction));
}

asio::awaitable<void> ReviewSession::confirmPresence(const ReviewRow& row, ReviewVerdict verdict,
                                                     const PeerProcess& client) {
  std::optional<BrokerIssue> issue;
  try {
    if (!components_.authorization) fail(BrokerIssue::authorizationUnavailable);
    co_await components_.authorization->authorize(row, verdict, client);
  } catch (const BrokerFailure& failure) {
    issue = authorizationIssue(failure.issue());
  } catch (...) {
    issue = BrokerIssue::authorizationFailed;
  }
  if (!issue) co_return;
  // Two statements: g++ 12 miscompiles a co_await inside an if condition.
  const bool cancelled = co_await isCancelled();
  if (cancelled) issue = BrokerIssue::authorizationCanceled;
  fail(*issue);
}

asio::awaitable<std::shared_ptr<const GitHubGateway>> ReviewSession::reviewGateway(
    const SnapshotAccount& account) {
  if (!components_.cli) co_return gateway_;
  auto connection = co_await resolveConnection();
  if (connection.id != account.id) fail(BrokerIssue::differentAccounts);
  co_return connection.gateway;
}

asio::awaitable<void> ReviewSession::review(std::string ticket, std::string revision,
                                            ReviewVerdict verdict, std::optional<std::string> body,
                                            PeerProcess client, ConnectionID connection) {
  co_await asio::this_coro::throw_if_cancelled(false);
  checkBody(verdict, body);
  if (exclusive_ || approving_) fail(BrokerIssue::busy);
  FlagGuard guard(approving_);
  auto row = tickets_.redeem(ticket, revision, now());
  tickets_.hold(row.id);
  auto hold = std::make_shared<TicketHold>(TicketHold{connection, snapshotOwner_});
  holds_.push_back(hold);
  ScopeExit release([this, id = row.id, hold] {
    tickets_.release(id);
    std::erase(holds_, hold);
  });
  if (row.isAuthor) fail(BrokerIssue::ownPullRequest);
  if (row.isDraft && verdict != ReviewVerdict::comment) fail(BrokerIssue::draftPullRequest);
  if (!snapshotAccount_) fail(BrokerIssue::snapshotExpired);
  // A copy: the snapshot may end while the review waits, and with it the member.
  const SnapshotAccount account = *snapshotAccount_;
  co_await submitReview(row, verdict, std::move(body), account, *hold, ticket, revision, client);
}

asio::awaitable<void> ReviewSession::submitReview(const ReviewRow& row, ReviewVerdict verdict,
                                                  std::optional<std::string> body,
                                                  const SnapshotAccount& account,
                                                  const TicketHold& hold, const std::string& ticket,
                                                  const std::string& revision, PeerProcess client) {
  auto epoch = snapshotEpoch_;
  if (!isFollowed(components_.storage.loadRepositories(), row.repository)) {
    fail(BrokerIssue::accessDenied);
  }
  if (!row.accountID || *row.accountID != account.id || !row.pullID ||
      !isValidNodeID(*row.pullID)) {
    fail(BrokerIssue::responseInvalid);
  }
  auto stable = SubmissionLedger::stableKey(account.login, row);
  auto legacy = SubmissionLedger::legacyKey(account.login, row);
  bool recorded = verdict != ReviewVerdict::comment;
  if (recorded) {
    co_await inLedger([&](std::stop_token stop) { fences_.check(stable, legacy, stop); });
    co_await confirmPresence(row, verdict, client);
    co_await throwIfCancelled();
    // A slow confirmation can outlive the ticket, or the snapshot it came from.
    if (hold.ended) fail(BrokerIssue::snapshotExpired);
    tickets_.redeem(ticket, revision, now());
  }
  auto gateway = co_await reviewGateway(account);
  if (recorded) {
    co_await gateway->checkBeforeReview(row);
  } else {
    co_await gateway->checkBeforeComment(row);
  }
  co_await throwIfCancelled();
  if (snapshotEpoch_ != epoch || hold.ended) fail(BrokerIssue::locked);
  tickets_.redeem(ticket, revision, now());

  if (recorded) {
    co_await sendRecorded(*gateway, row, verdict, std::move(body), stable, legacy);
    co_return;
  }
  std::optional<BrokerIssue> issue;
  try {
    co_await gateway->submitReview(row, verdict, std::move(body));
  } catch (const SubmissionFailure& failure) {
    issue = failure.issue();  // uncertainSubmission for an uncertain outcome
  } catch (...) {
    issue = BrokerIssue::uncertainSubmission;
  }
  if (issue) fail(*issue);
}

asio::awaitable<void> ReviewSession::sendRecorded(const GitHubGateway& gateway,
                                                  const ReviewRow& row, ReviewVerdict verdict,
                                                  std::optional<std::string> body,
                                                  const std::string& stable,
                                                  const std::string& legacy) {
  co_await inLedger([&](std::stop_token stop) {
    auto writer = components_.storage.approvalWriterLease();
    fences_.reserve(stable, legacy, writer, stop);
  });
  using Outcome = SubmissionLedger::Outcome;
  std::optional<BrokerIssue> issue;
  Outcome outcome = Outcome::confirmed;
  try {
    co_await gateway.submitReview(row, verdict, std::move(body));
  } catch (const SubmissionFailure& failure) {
    bool unknown = failure.kind() == SubmissionFailure::Kind::uncertain;
    outcome = unknown ? Outcome::uncertain : Outcome::removed;
    issue = unknown ? BrokerIssue::uncertainSubmission : failure.issue();
  } catch (const BrokerFailure& failure) {
    outcome = Outcome::uncertain;
    issue = failure.issue();
  } catch (...) {
    outcome = Outcome::uncertain;
    issue = BrokerIssue::uncertainSubmission;
  }
  // Once the request went out its outcome must reach the ledger, even when
  // the caller has gone away meanwhile: the stop token is not passed on.
  bool settled = true;
  try {
    co_await inLedger(
        [&](std::stop_token) { fences_.finish(stable, legacy, outcome, std::stop_token()); });
  } catch (...) {
    settled = false;
  }
  if (issue) fail(*issue);
  // GitHub has the review but the ledger could not say so.
  if (!settled) fail(BrokerIssue::uncertainSubmission);
}

asio::awaitable<bool> ReviewSession::resolveUncertainApproval(std::string ticket,
                                                              std::string revision) {
  co_await asio::this_coro::throw_if_cancelled(false);
  if (exclusive_ || approving_) fail(BrokerIssue::busy);
  FlagGuard guard(approving_);
  auto row = tickets_.redeem(ticket, revision, now());
  if (!snapshotAccount_ || !row.accountID || *row.accountID != snapshotAccount_->id) {
    fail(BrokerIssue::snapshotExpired);
  }
  SnapshotAccount account = *snapshotAccount_;
  auto gateway = co_await reviewGateway(account);
  bool approved = co_await gateway->reviewLanded(row);
  co_await throwIfCancelled();
  auto stable = SubmissionLedger::stableKey(account.login, row);
  auto legacy = SubmissionLedger::legacyKey(account.login, row);
  co_await inLedger([&](std::stop_token stop) { fences_.resolve(stable, legacy, approved, stop); });
  co_return approved;
}

}  // namespace zarvopr
