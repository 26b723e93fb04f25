#include "storage/ReviewTickets.h"

#include <gtest/gtest.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "StorageTestSupport.h"
#include "wire/Failure.h"

namespace zarvopr {
namespace {

using testing::issueOf;

const std::string kRevision = "0123456789abcdef0123456789abcdef01234567";
const Date kFetched = Date::fromReferenceSeconds(700000000);

ReviewRow rowOf(const std::string& title) {
  ReviewRow row;
  row.id = boost::uuids::random_generator()();
  row.title = title;
  row.revision = kRevision;
  return row;
}

std::string ticketOf(const ReviewRow& row) { return boost::uuids::to_string(row.id); }

std::optional<BrokerIssue> redeemIssue(const ReviewTickets& tickets, const std::string& ticket,
                                       Date at = kFetched,
                                       const std::string& revision = kRevision) {
  return issueOf([&] { tickets.redeem(ticket, revision, at); });
}

TEST(ReviewTickets, RedeemingATicket) {
  ReviewRow row = rowOf("first");
  ReviewTickets tickets;
  tickets.snapshot({row, rowOf("second")}, kFetched);
  EXPECT_EQ(tickets.redeem(ticketOf(row), kRevision, kFetched + 10), row);

  std::string lower = ticketOf(row);
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string compact = lower;
  std::erase(compact, '-');
  std::string revisionUpper = kRevision;
  for (char& c : revisionUpper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string ticket;
    double age;
    std::string revision;
    std::optional<BrokerIssue> issue;
  } cases[] = {
      {lower, 0, kRevision, {}},
      {upper, 299.9, kRevision, {}},
      {lower, 300.0, kRevision, BrokerIssue::snapshotExpired},
      {lower, -0.001, kRevision, BrokerIssue::snapshotExpired},
      {compact, 1, kRevision, BrokerIssue::snapshotExpired},
      // Appended: g++ 12 -O3 misreports `"literal" + std::string&&` (-Wrestrict).
      {std::string("{").append(lower.substr(1, 34)).append("}"), 1, kRevision,
       BrokerIssue::snapshotExpired},
      {lower + " ", 1, kRevision, BrokerIssue::snapshotExpired},
      {ticketOf(rowOf("never issued")), 1, kRevision, BrokerIssue::snapshotExpired},
      {lower, 1, revisionUpper, BrokerIssue::revisionChanged},
      {lower, 1, "", BrokerIssue::revisionChanged},
      {lower, 400, "", BrokerIssue::snapshotExpired},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redeemIssue(tickets, c.ticket, kFetched + c.age, c.revision), c.issue)
        << c.ticket << " at " << c.age;
  }
  // Redeeming consumes nothing.
  EXPECT_EQ(tickets.size(), 2u);
}

TEST(ReviewTickets, ARedeemedRowKeepsWhatAReviewReadsAndNotTheChecks) {
  ReviewRow row = rowOf("Fix the parser");
  row.repository = "octo/widgets";
  row.number = 42;
  row.author = "mona";
  row.authorID = "MDQ6VXNlcjE=";
  row.accountID = "MDQ6VXNlcjI=";
  row.pullID = "PR_kwDOAbc";
  row.isDraft = true;
  row.isAuthor = true;
  row.requested = true;
  row.reviewRequestID = "RRE_kwDOxyz";
  PullCheck check{"build", BuildStatus::success, "https://ci.example/1", "ctx", {}, {}};
  row.checks = {check, check};
  row.deploymentLinks = std::vector<PullCheck>{check};
  DeploymentItem item;
  item.sourceID = "7";
  item.revision = kRevision;
  row.deployments = std::vector<DeploymentItem>{item};

  ReviewTickets tickets;
  tickets.snapshot({row}, kFetched);
  const ReviewRow kept = tickets.redeem(ticketOf(row), kRevision, kFetched);
  struct Case {
    const char* member;
    bool same;
  } cases[] = {
      {"id", kept.id == row.id},
      {"repository", kept.repository == row.repository},
      {"number", kept.number == row.number},
      {"title", kept.title == row.title},
      {"author", kept.author == row.author},
      {"authorID", kept.authorID == row.authorID},
      {"accountID", kept.accountID == row.accountID},
      {"pullID", kept.pullID == row.pullID},
      {"revision", kept.revision == row.revision},
      {"isDraft", kept.isDraft == row.isDraft},
      {"isAuthor", kept.isAuthor == row.isAuthor},
      {"requested", kept.requested == row.requested},
      {"reviewRequestID", kept.reviewRequestID == row.reviewRequestID},
      {"checks dropped", kept.checks.empty()},
      {"deploymentLinks dropped", !kept.deploymentLinks},
      {"deployments dropped", !kept.deployments},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.same) << c.member;
}

TEST(ReviewTickets, ALaterInboxReplacesAllButHeldTickets) {
  ReviewRow held = rowOf("held");
  ReviewRow dropped = rowOf("dropped");
  ReviewTickets tickets;
  tickets.snapshot({held, dropped}, kFetched);
  tickets.hold(held.id);
  tickets.hold(held.id);

  ReviewRow newer = held;
  newer.title = "newer";
  Date later = kFetched + 100;
  for (int load = 0; load < 3; ++load) tickets.snapshot({newer}, later);
  EXPECT_EQ(tickets.redeem(ticketOf(held), kRevision, kFetched + 200), held);
  EXPECT_EQ(redeemIssue(tickets, ticketOf(dropped), kFetched + 1), BrokerIssue::snapshotExpired);

  tickets.release(held.id);
  EXPECT_TRUE(tickets.isHeld(held.id));
  tickets.release(held.id);
  EXPECT_FALSE(tickets.isHeld(held.id));
  tickets.release(held.id);
  // The released ticket stays until the next load that lacks it.
  EXPECT_EQ(tickets.redeem(ticketOf(held), kRevision, kFetched + 200), held);
  tickets.snapshot({}, later);
  EXPECT_EQ(redeemIssue(tickets, ticketOf(held), later), BrokerIssue::snapshotExpired);
  EXPECT_TRUE(tickets.empty());
}

TEST(ReviewTickets, AResetForgetsEveryTicket) {
  ReviewRow row = rowOf("row");
  ReviewTickets tickets;
  tickets.snapshot({row}, kFetched);
  tickets.hold(row.id);
  tickets = ReviewTickets();
  EXPECT_EQ(redeemIssue(tickets, ticketOf(row)), BrokerIssue::snapshotExpired);
}

}  // namespace
}  // namespace zarvopr
