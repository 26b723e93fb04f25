#include "session/ReviewSession.h"

#include <boost/uuid/random_generator.hpp>

#include "cli/GHCLIWire.h"
#include "session/ActiveRead.h"
#include "wire/Failure.h"
#include "wire/Syntax.h"
#include "wire/Text.h"

namespace zarvopr {

ReviewSession::ReviewSession(Components components)
    : strand_(boost::asio::make_strand(components.executor)),
      components_(std::move(components)),
      fences_(components_.storage, components_.clock ? components_.clock : SystemClock::shared()) {
  if (!components_.clock) components_.clock = SystemClock::shared();
  if (components_.cli) {
    // One budget for the service: every per-account wire built later shares it.
    budget_ = std::make_shared<Budget>();
    auto wire = std::make_shared<GHCLIWire>(components_.cli, budget_, components_.cli->host(),
                                            components_.clock);
    gateway_ = std::make_shared<GitHubGateway>(std::move(wire), components_.cli);
  } else {
    gateway_ = components_.gateway;
  }
  snapshotEpoch_ = boost::uuids::random_generator()();
}

ReviewSession::~ReviewSession() = default;

Date ReviewSession::now() const { return components_.clock->now(); }

void ReviewSession::requireIdle() const {
  if (exclusive_ || approving_ || activeRead_) fail(BrokerIssue::busy);
}

void ReviewSession::adoptIdentity(const std::optional<std::string>& login,
                                  const std::optional<std::string>& accountID) {
  if (!login) return;
  if (!isValidLogin(*login) || !accountID || !isValidNodeID(*accountID) || !components_.cli) {
    fail(BrokerIssue::responseInvalid);
  }
  if (selectedLogin_ && text::asciiLowercase(*selectedLogin_) == text::asciiLowercase(*login) &&
      selectedAccountID_ == accountID) {
    return;
  }
  // The identity must not move under a write that was checked against it.
  if (approving_) fail(BrokerIssue::busy);
  invalidateSnapshot();
  earliestRefresh_ = Date::distantPast();
  selectedLogin_ = login;
  selectedAccountID_ = accountID;
}

void ReviewSession::invalidateSnapshot() {
  snapshotEpoch_ = boost::uuids::random_generator()();
  tickets_ = ReviewTickets();
  snapshotAccount_.reset();
  snapshotOwner_.reset();
}

void ReviewSession::connectionEnded(ConnectionID connection) {
  bool snapshotEnds = snapshotOwner_ == connection;
  bool othersHold = false;
  for (const auto& hold : holds_) {
    if (hold->holder == connection || hold->rowOwner == connection) {
      hold->ended = true;
      if (snapshotOwner_ && hold->rowOwner == snapshotOwner_) snapshotEnds = true;
    } else if (!hold->ended) {
      othersHold = true;
    }
  }
  if (!snapshotEnds) return;
  // The epoch stays: it guards against identity changes, and a load in
  // flight elsewhere is about to replace this snapshot anyway.
  if (othersHold) {
    tickets_.snapshot({}, now());  // drops every row but the held ones
  } else {
    tickets_ = ReviewTickets();
  }
  snapshotAccount_.reset();
  snapshotOwner_.reset();
}

}  // namespace zarvopr
