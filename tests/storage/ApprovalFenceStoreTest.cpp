#include "storage/ApprovalFenceStore.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <boost/json.hpp>

#include "ChildProcess.h"
#include "StorageTestSupport.h"
#include "storage/UUIDText.h"
#include "wire/Failure.h"

namespace zarvopr {
namespace {

namespace fs = std::filesystem;
using Entry = SubmissionLedger::Entry;
using Outcome = SubmissionLedger::Outcome;
using testing::ChildProcess;
using testing::issueOf;

const std::string kRevision = "0123456789abcdef0123456789abcdef01234567";
const std::string kStable = "v2:ACC:PULL@" + kRevision;
const std::string kLegacy = "ann/octo/api#7@" + kRevision;

class ManualClock final : public Clock {
 public:
  Date now() const override { return now_; }
  void set(Date now) { now_ = now; }

 private:
  Date now_ = Date::fromReferenceSeconds(800000000);
};

class ApprovalFenceStoreTest : public ::testing::Test {
 protected:
  testing::TemporaryFolder folder;
  PrivateStorage storage{"/nonexistent", "", folder.path()};
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  ApprovalFenceStore fences{storage, clock};

  fs::path ledgerFile() const { return storage.root() / PrivateStorage::kLedgerFile; }
  std::optional<BrokerIssue> check() {
    return issueOf([&] { fences.check(kStable, kLegacy); });
  }
  std::optional<BrokerIssue> reserve() {
    return issueOf([&] { fences.reserve(kStable, kLegacy, storage.approvalWriterLease()); });
  }
  fs::path writerFile(const std::string& middle) const {
    return storage.root() / ("approval-writer-" + middle + ".lock");
  }
  ChildProcess::Settings reserverSettings() const {
    return {
        {"ZARVOPR_ROOT", storage.root()}, {"ZARVOPR_STABLE", kStable}, {"ZARVOPR_LEGACY", kLegacy}};
  }
};

TEST_F(ApprovalFenceStoreTest, CheckNeverReserves) {
  EXPECT_EQ(check(), std::nullopt);
  EXPECT_EQ(check(), std::nullopt);
  EXPECT_TRUE(storage.loadLedger().entries.empty());
}

TEST_F(ApprovalFenceStoreTest, ASubmissionFromReservationToOutcome) {
  struct Case {
    Outcome outcome;
    std::optional<BrokerIssue> nextCheck;
  } cases[] = {
      {Outcome::confirmed, BrokerIssue::previouslyApproved},
      {Outcome::uncertain, BrokerIssue::uncertainSubmission},
      {Outcome::removed, std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove(ledgerFile());
    ASSERT_EQ(reserve(), std::nullopt);
    EXPECT_EQ(check(), BrokerIssue::uncertainSubmission);
    EXPECT_EQ(reserve(), BrokerIssue::uncertainSubmission);
    fences.finish(kStable, kLegacy, c.outcome);
    EXPECT_EQ(check(), c.nextCheck);
    EXPECT_EQ(issueOf([&] { fences.finish(kStable, kLegacy, c.outcome); }),
              BrokerIssue::secureStorage);
  }
}

TEST_F(ApprovalFenceStoreTest, ResolvingAnUncertainApproval) {
  struct Case {
    bool approved;
    std::optional<BrokerIssue> nextCheck;
  } cases[] = {{true, BrokerIssue::previouslyApproved}, {false, std::nullopt}};
  for (const auto& c : cases) {
    fs::remove(ledgerFile());
    ASSERT_EQ(reserve(), std::nullopt);
    EXPECT_EQ(issueOf([&] { fences.resolve(kStable, kLegacy, c.approved); }), BrokerIssue::busy);
    fences.finish(kStable, kLegacy, Outcome::uncertain);
    fences.resolve(kStable, kLegacy, c.approved);
    EXPECT_EQ(check(), c.nextCheck);
  }
}

TEST_F(ApprovalFenceStoreTest, ConfirmationsExpireAfterOneHundredEightyDays) {
  ASSERT_EQ(reserve(), std::nullopt);
  fences.finish(kStable, kLegacy, Outcome::confirmed);
  EXPECT_EQ(check(), BrokerIssue::previouslyApproved);  // dates the confirmation
  EXPECT_TRUE(storage.loadLedger().confirmedSince.has_value());
  clock->set(clock->now() + SubmissionLedger::kConfirmationLifetime + 1);
  EXPECT_EQ(check(), std::nullopt);
  SubmissionLedger expired = storage.loadLedger();
  EXPECT_TRUE(expired.entries.empty());
  EXPECT_EQ(expired.stableAliases, (std::map<std::string, std::string>{}));
}

TEST_F(ApprovalFenceStoreTest, ACancelledTransactionWritesNothing) {
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(fences.reserve(kStable, kLegacy, storage.approvalWriterLease(), stop.get_token()),
               Cancelled);
  EXPECT_FALSE(fs::exists(ledgerFile()));
}

TEST_F(ApprovalFenceStoreTest, TwoProcessesApprovingTheSameRevision) {
  ChildProcess first("reserve", reserverSettings());
  ASSERT_TRUE(uuidtext::isCanonical(first.readLine()));
  EXPECT_EQ(reserve(), BrokerIssue::uncertainSubmission);
  first.send("confirm");
  ASSERT_EQ(first.readLine(), "finished");
  EXPECT_EQ(reserve(), BrokerIssue::previouslyApproved);
}

TEST_F(ApprovalFenceStoreTest, AWriterKilledAfterReservingLeavesAnUncertainApproval) {
  ChildProcess writer("reserve", reserverSettings());
  std::string id = writer.readLine();
  ASSERT_TRUE(uuidtext::isCanonical(id));
  EXPECT_EQ(check(), BrokerIssue::uncertainSubmission);
  EXPECT_EQ(storage.loadLedger().entries.at(kStable), Entry::pending);
  EXPECT_TRUE(fs::exists(writerFile(id)));

  writer.kill(SIGKILL);
  int status = writer.wait();
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(check(), BrokerIssue::uncertainSubmission);
  SubmissionLedger repaired = storage.loadLedger();
  EXPECT_EQ(repaired.entries, (std::map<std::string, Entry>{{kStable, Entry::uncertain},
                                                            {kLegacy, Entry::uncertain}}));
  EXPECT_TRUE(repaired.pendingOwnerIDs().empty());
  EXPECT_FALSE(fs::exists(writerFile(id)));
}

TEST_F(ApprovalFenceStoreTest, OnlyFilesOfRealWritersAreCleanedUp) {
  ChildProcess finished("leaseAndExit", {{"ZARVOPR_ROOT", storage.root()}});
  std::string dead = finished.readLine();
  ASSERT_EQ(finished.wait(), 0);
  std::string live = storage.approvalWriterLease();
  std::string lower = uuidtext::random();
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& middle : {std::string("not-a-uuid"), lower}) {
    testing::writeFile(writerFile(middle), "");
  }

  EXPECT_EQ(check(), std::nullopt);
  EXPECT_FALSE(fs::exists(writerFile(dead)));
  EXPECT_TRUE(fs::exists(writerFile(live)));
  EXPECT_TRUE(fs::exists(writerFile("not-a-uuid")));
  EXPECT_TRUE(fs::exists(writerFile(lower)));
}

// A valid ledger of about 4.5 MB, written by someone else, whose confirmations
// have no dates yet: dating them would double it past the cap. It is trimmed
// of confirmations instead, keeps what is in doubt, and approvals go on.
TEST_F(ApprovalFenceStoreTest, ALedgerThatDatingWouldPushPastTheCapKeepsWorking) {
  boost::json::object entries;
  for (int i = 0; i < 7000; ++i) entries[std::to_string(i) + std::string(600, 'k')] = "confirmed";
  entries["dead"] = "pending";
  entries["doubt"] = "uncertain";
  boost::json::object document{{"entries", entries},
                               {"pendingOwners", {{"dead", uuidtext::random()}}}};
  storage.preparedRoot();
  testing::writeFile(ledgerFile(), boost::json::serialize(document));
  ASSERT_LT(fs::file_size(ledgerFile()), PrivateStorage::kMaximumFileSize);

  EXPECT_EQ(check(), std::nullopt);
  EXPECT_LE(fs::file_size(ledgerFile()), PrivateStorage::kMaximumFileSize);
  SubmissionLedger trimmed = storage.loadLedger();
  EXPECT_EQ(trimmed.entries.at("dead"), Entry::uncertain);
  EXPECT_EQ(trimmed.entries.at("doubt"), Entry::uncertain);
  EXPECT_GT(trimmed.entries.size(), 1000u);
  EXPECT_LT(trimmed.entries.size(), 7002u);

  ASSERT_EQ(reserve(), std::nullopt);
  fences.finish(kStable, kLegacy, Outcome::confirmed);
  EXPECT_EQ(check(), BrokerIssue::previouslyApproved);
}

// Every truncation and every corrupted byte of a valid ledger is refused, and
// the refused file is left exactly as it was.
TEST_F(ApprovalFenceStoreTest, ADamagedLedgerIsRefusedAndKept) {
  const std::string valid =
      R"({"entries":{"k":"confirmed","p":"pending"},"stableAliases":{"a":"v2:k"},)"
      R"("pendingOwners":{"p":"W"},"confirmedSince":{"k":5}})";
  storage.preparedRoot();
  std::vector<std::string> damaged;
  for (size_t length = 0; length < valid.size(); ++length)
    damaged.push_back(valid.substr(0, length));
  for (size_t at = 0; at < valid.size(); ++at) {
    std::string flipped = valid;
    flipped[at] = '\xff';
    damaged.push_back(flipped);
  }
  for (const auto& bytes : damaged) {
    testing::writeFile(ledgerFile(), bytes);
    EXPECT_EQ(check(), BrokerIssue::secureStorage) << bytes;
    EXPECT_EQ(reserve(), BrokerIssue::secureStorage) << bytes;
    EXPECT_EQ(testing::readFile(ledgerFile()), bytes);
  }
  EXPECT_EQ(testing::namesIn(storage.root()).size(), 3u);  // ledger, its lock, our writer file
}

}  // namespace
}  // namespace zarvopr
