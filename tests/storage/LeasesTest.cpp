#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "ChildProcess.h"
#include "StorageTestSupport.h"
#include "SyscallStop.h"
#include "platform/Clock.h"
#include "storage/ApprovalFenceStore.h"
#include "storage/PrivateStorage.h"
#include "storage/UUIDText.h"
#include "wire/Failure.h"

namespace zarvopr {
namespace {

namespace fs = std::filesystem;
using testing::ChildProcess;
using testing::issueOf;

class LeasesTest : public ::testing::Test {
 protected:
  testing::TemporaryFolder folder;
  PrivateStorage storage{"/nonexistent", "", folder.path() / "root"};
  fs::path root() const { return storage.root(); }
  fs::path lockFile() const { return root() / PrivateStorage::kLedgerLockFile; }
  ChildProcess::Settings settings() const { return {{"ZARVOPR_ROOT", root()}}; }
  std::string writerFile(const std::string& middle) const {
    return root() / ("approval-writer-" + middle + ".lock");
  }
};

TEST_F(LeasesTest, TheBodyRunsUnderAPrivateLockFileAndItsFailurePassesOn) {
  int runs = 0;
  storage.withLedgerLock([&] { ++runs; });
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(testing::modeOf(lockFile()), 0600u);

  ::chmod(lockFile().c_str(), 0644);
  EXPECT_EQ(issueOf([&] { storage.withLedgerLock([] { fail(BrokerIssue::busy); }); }),
            BrokerIssue::busy);
  EXPECT_EQ(testing::modeOf(lockFile()), 0600u);
  // The failed body released the lock.
  storage.withLedgerLock([&] { ++runs; });
  EXPECT_EQ(runs, 2);
}

TEST_F(LeasesTest, AnUnusableLockFileIsRefused) {
  storage.preparedRoot();
  testing::writeFile(folder.path() / "target", "");
  std::vector<std::function<void()>> damage = {
      [&] { fs::create_symlink(folder.path() / "target", lockFile()); },
      [&] { fs::create_symlink(folder.path() / "missing", lockFile()); },
      [&] { fs::create_directory(lockFile()); },
  };
  if (::getuid() == 0) {
    damage.push_back([&] {
      testing::writeFile(lockFile(), "");
      ASSERT_EQ(::chown(lockFile().c_str(), 4242, 4242), 0);
    });
  }
  for (const auto& apply : damage) {
    fs::remove_all(lockFile());
    apply();
    bool ran = false;
    EXPECT_EQ(issueOf([&] { storage.withLedgerLock([&] { ran = true; }); }),
              BrokerIssue::secureStorage);
    EXPECT_FALSE(ran);
  }
  EXPECT_FALSE(fs::exists(folder.path() / "missing"));
}

TEST_F(LeasesTest, ACancelledCallerNeverRunsTheBody) {
  std::stop_source stop;
  stop.request_stop();
  bool ran = false;
  EXPECT_THROW(storage.withLedgerLock([&] { ran = true; }, stop.get_token()), Cancelled);
  EXPECT_FALSE(ran);
  storage.withLedgerLock([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST_F(LeasesTest, ASecondProcessWaitsForTheHolder) {
  storage.preparedRoot();
  ChildProcess holder("holdLock", {{"ZARVOPR_ROOT", root()}, {"ZARVOPR_HOLD_MS", "300"}});
  ASSERT_EQ(holder.readLine(), "locked");
  // Patient enough that only the order of events can decide the outcome.
  PrivateStorage patient = storage;
  patient.setLedgerLockPatience(std::chrono::seconds(60));
  std::string seen;
  patient.withLedgerLock([&] { seen = testing::readFile(root() / "order.log"); });
  EXPECT_EQ(seen, "holder done\n");
  EXPECT_EQ(holder.wait(), 0);
}

TEST_F(LeasesTest, AHolderThatKeepsTheLockTooLongFailsTheWaiter) {
  storage.preparedRoot();
  ChildProcess holder("holdLock", settings());
  ASSERT_EQ(holder.readLine(), "locked");
  PrivateStorage impatient = storage;
  impatient.setLedgerLockPatience(std::chrono::milliseconds(50));
  bool ran = false;
  EXPECT_EQ(issueOf([&] { impatient.withLedgerLock([&] { ran = true; }); }),
            BrokerIssue::secureStorage);
  // Cancellation wins over waiting on.
  std::stop_source stop;
  stop.request_stop();
  EXPECT_THROW(storage.withLedgerLock([&] { ran = true; }, stop.get_token()), Cancelled);
  EXPECT_FALSE(ran);

  holder.send("release");
  EXPECT_EQ(holder.wait(), 0);
  impatient.withLedgerLock([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST_F(LeasesTest, OneWriterLeasePerRootAndProcess) {
  std::string id = storage.approvalWriterLease();
  EXPECT_TRUE(uuidtext::isCanonical(id));
  EXPECT_EQ(PrivateStorage("/elsewhere", "", folder.path() / "root/").approvalWriterLease(), id);
  EXPECT_EQ(testing::namesIn(root()), std::vector<std::string>{"approval-writer-" + id + ".lock"});
  EXPECT_EQ(testing::modeOf(writerFile(id)), 0600u);
  EXPECT_TRUE(storage.isWriterAlive(id));
  EXPECT_TRUE(storage.staleWriterIDs().empty());

  PrivateStorage other("/nonexistent", "", folder.path() / "other");
  EXPECT_NE(other.approvalWriterLease(), id);
}

// Another process's clean-up (a ledger transaction, which deletes the files of
// dead writers, and a write, which sweeps abandoned temporaries) runs while a
// writer has created its file but not yet locked it: the lease survives.
TEST_F(LeasesTest, ALeaseBeingCreatedIsNotMistakenForADeadWritersFile) {
  storage.preparedRoot();
  ChildProcess writer("leaseOnCue", settings());
  auto stop = testing::SyscallStop::tryAttach(writer.pid());
  if (!stop) GTEST_SKIP() << "this system does not allow tracing a child";
  writer.send("go");
  ASSERT_TRUE(stop->runUntil(testing::isFlock));
  ApprovalFenceStore fences(storage, SystemClock::shared());
  fences.check("ann/o/r#1@x", "ann/o/r#1@x");
  storage.saveRepositories({});
  stop->detach();

  std::string id = writer.readLine();
  ASSERT_TRUE(uuidtext::isCanonical(id)) << id;
  EXPECT_TRUE(storage.isWriterAlive(id));
  fences.check("ann/o/r#1@x", "ann/o/r#1@x");
  EXPECT_TRUE(storage.isWriterAlive(id));
  EXPECT_EQ(testing::namesIn(root()),
            (std::vector<std::string>{"approval-writer-" + id + ".lock", "cli-preferences.json",
                                      "submission-ledger.lock"}));
}

TEST_F(LeasesTest, WriterIDsMustBeCanonical) {
  std::string id = uuidtext::random();
  EXPECT_EQ(storage.writerLockURL(id), fs::path(writerFile(id)));
  std::string lower = id;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string compact = id;
  std::erase(compact, '-');
  for (const auto& text : {lower, compact, "{" + id + "}", std::string(), "../" + id}) {
    EXPECT_EQ(issueOf([&] { storage.writerLockURL(text); }), BrokerIssue::secureStorage) << text;
    testing::writeFile(writerFile(text), "");
    EXPECT_FALSE(storage.isWriterAlive(text)) << text;
  }
}

TEST_F(LeasesTest, LivenessFollowsTheOwningProcess) {
  ChildProcess running("reserve", {{"ZARVOPR_ROOT", root()},
                                   {"ZARVOPR_STABLE", "ann/o/r#1@x"},
                                   {"ZARVOPR_LEGACY", "ann/o/r#1@x"}});
  std::string alive = running.readLine();
  ChildProcess finished("leaseAndExit", settings());
  std::string exited = finished.readLine();
  ASSERT_EQ(finished.wait(), 0);
  std::string deleted = uuidtext::random();
  std::string unlocked = uuidtext::random();
  testing::writeFile(writerFile(unlocked), "");
  testing::writeFile(writerFile("not-a-uuid"), "");
  testing::writeFile(root() / "approval-writer.lock", "");

  EXPECT_TRUE(storage.isWriterAlive(alive));
  EXPECT_FALSE(storage.isWriterAlive(exited));
  EXPECT_FALSE(storage.isWriterAlive(unlocked));
  EXPECT_FALSE(storage.isWriterAlive(deleted));
  auto stale = storage.staleWriterIDs();
  std::sort(stale.begin(), stale.end());
  std::vector<std::string> expected{exited, unlocked, "not-a-uuid"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(stale, expected);
}

}  // namespace
}  // namespace zarvopr
