#include "storage/ReviewTickets.h"

#include "storage/UUIDText.h"
#include "wire/Failure.h"

namespace zarvopr {

namespace {

// The check lists are most of a row's size and no review step reads them, so
// they are never copied in the first place.
ReviewRow withoutChecks(const ReviewRow& row) {
  ReviewRow kept;
  kept.id = row.id;
  kept.repository = row.repository;
  kept.number = row.number;
  kept.title = row.title;
  kept.author = row.author;
  kept.authorID = row.authorID;
  kept.accountID = row.accountID;
  kept.pullID = row.pullID;
  kept.revision = row.revision;
  kept.isDraft = row.isDraft;
  kept.isAuthor = row.isAuthor;
  kept.requested = row.requested;
  kept.buildStatus = row.buildStatus;
  kept.checksCompleteness = row.checksCompleteness;
  kept.deploymentCompleteness = row.deploymentCompleteness;
  kept.reviewRequestID = row.reviewRequestID;
  kept.fullyApproved = row.fullyApproved;
  kept.createdAt = row.createdAt;
  kept.updatedAt = row.updatedAt;
  kept.viewerReview = row.viewerReview;
  return kept;
}

}  // namespace

void ReviewTickets::snapshot(const std::vector<ReviewRow>& rows, Date fetchedAt) {
  std::map<boost::uuids::uuid, std::pair<ReviewRow, Date>> next;
  // A review in progress keeps the row it started from, even when this reply
  // carries a newer row under the same id.
  for (auto& [id, entry] : snapshots_) {
    if (held_.count(id) != 0) next.emplace(id, std::move(entry));
  }
  for (const auto& row : rows) next.emplace(row.id, std::make_pair(withoutChecks(row), fetchedAt));
  snapshots_ = std::move(next);
}

void ReviewTickets::hold(const boost::uuids::uuid& id) { ++held_[id]; }

void ReviewTickets::release(const boost::uuids::uuid& id) {
  auto found = held_.find(id);
  if (found == held_.end()) return;
  if (found->second <= 1) {
    held_.erase(found);
  } else {
    --found->second;
  }
}

ReviewRow ReviewTickets::redeem(std::string_view ticket, std::string_view revision,
                                Date now) const {
  auto id = uuidtext::parse(ticket);
  if (!id) fail(BrokerIssue::snapshotExpired);
  auto found = snapshots_.find(*id);
  if (found == snapshots_.end()) fail(BrokerIssue::snapshotExpired);
  const auto& [row, fetchedAt] = found->second;
  double age = now - fetchedAt;
  if (!(age >= 0 && age < kLifetime)) fail(BrokerIssue::snapshotExpired);
  if (row.revision != revision) fail(BrokerIssue::revisionChanged);
  return row;
}

}  // namespace zarvopr
