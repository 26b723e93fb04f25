#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <boost/json.hpp>
#include <cerrno>
#include <limits>

#include "ChildProcess.h"
#include "StorageTestSupport.h"
#include "storage/PrivateStorage.h"
#include "storage/SubmissionLedger.h"

namespace zarvopr {
namespace {

namespace fs = std::filesystem;
using Entry = SubmissionLedger::Entry;
using testing::issueOf;
using testing::readFile;
using testing::writeFile;

class LedgerFileTest : public ::testing::Test {
 protected:
  testing::TemporaryFolder home;
  PrivateStorage storage{home.path(), "com.acme.App"};
  fs::path ledgerFile() const { return storage.root() / PrivateStorage::kLedgerFile; }
  fs::path legacyLedger(size_t index) const {
    fs::path folder = storage.legacyDirectories().at(index);
    fs::create_directories(folder);
    return folder / PrivateStorage::kLedgerFile;
  }
};

TEST_F(LedgerFileTest, AMissingLedgerIsEmptyAndASavedOneIsPrivate) {
  EXPECT_EQ(storage.loadLedger(), SubmissionLedger{});
  SubmissionLedger ledger;
  ledger.entries = {{"k", Entry::confirmed}};
  ledger.confirmedSince = {{"k", Date::fromReferenceSeconds(5)}};
  storage.saveLedger(ledger);
  EXPECT_EQ(readFile(ledgerFile()), R"({"entries":{"k":"confirmed"},"confirmedSince":{"k":5}})");
  EXPECT_EQ(testing::modeOf(ledgerFile()), 0600u);
  EXPECT_EQ(testing::namesIn(storage.root()), std::vector<std::string>{"submission-ledger.json"});
  EXPECT_EQ(storage.loadLedger(), ledger);

  char flag[8] = {};
  ssize_t size = ::getxattr(ledgerFile().c_str(), "user.xdg.robots.backup", flag, sizeof flag);
  if (size < 0 && errno == ENOTSUP) return;
  EXPECT_EQ(std::string(flag, size > 0 ? size : 0), "false");
}

TEST_F(LedgerFileTest, AnUnwritableDateFailsWithoutTouchingTheFile) {
  storage.preparedRoot();
  writeFile(ledgerFile(), R"({"entries":{}})");
  SubmissionLedger ledger;
  ledger.entries = {{"k", Entry::confirmed}};
  ledger.confirmedSince = {
      {"k", Date::fromReferenceSeconds(std::numeric_limits<double>::infinity())}};
  EXPECT_EQ(issueOf([&] { storage.saveLedger(ledger); }), BrokerIssue::secureStorage);
  EXPECT_EQ(readFile(ledgerFile()), R"({"entries":{}})");
}

TEST_F(LedgerFileTest, LegacyLedgersAreMergedButNeverWritten) {
  storage.preparedRoot();
  writeFile(ledgerFile(), R"({"entries":{"a":"confirmed","b":"pending","c":"confirmed"}})");
  std::string legacy =
      R"({"entries":{"a":"pending","b":"confirmed","d":"uncertain"},)"
      R"("stableAliases":{"d":"v2:x"},"pendingOwners":{"a":"W"},"confirmedSince":{"b":5}})";
  writeFile(legacyLedger(1), legacy);
  fs::create_directories(storage.legacyDirectories().at(0));  // a folder without a ledger

  SubmissionLedger loaded = storage.loadLedger();
  EXPECT_EQ(loaded.entries, (std::map<std::string, Entry>{{"a", Entry::pending},
                                                          {"b", Entry::pending},
                                                          {"c", Entry::confirmed},
                                                          {"d", Entry::uncertain}}));
  EXPECT_FALSE(loaded.stableAliases || loaded.pendingOwners || loaded.confirmedSince);
  EXPECT_EQ(readFile(legacyLedger(1)), legacy);
  EXPECT_EQ(readFile(ledgerFile()),
            R"({"entries":{"a":"confirmed","b":"pending","c":"confirmed"}})");
}

TEST_F(LedgerFileTest, AnUnusableLegacyLedgerFailsTheLoad) {
  std::vector<std::function<void(const fs::path&)>> damage = {
      [](const fs::path& file) { writeFile(file, R"({"entries":{"a":"gone"}})"); },
      [](const fs::path& file) { writeFile(file, "{"); },
      [](const fs::path& file) { fs::create_directory(file); },
      [&](const fs::path& file) {
        writeFile(home.path() / "real.json", R"({"entries":{}})");
        fs::create_symlink(home.path() / "real.json", file);
      },
  };
  for (const auto& apply : damage) {
    fs::remove_all(legacyLedger(0));
    apply(legacyLedger(0));
    EXPECT_EQ(issueOf([&] { storage.loadLedger(); }), BrokerIssue::secureStorage);
  }
}

TEST_F(LedgerFileTest, ALegacyFolderThatIsTheRootIsReadOnce) {
  PrivateStorage same(home.path(), "com.acme.App", storage.legacyDirectories().at(0));
  writeFile(legacyLedger(0), R"({"entries":{"a":"confirmed"},"pendingOwners":{"a":"W"}})");
  EXPECT_EQ(same.loadLedger().pendingOwners, (std::map<std::string, std::string>{{"a", "W"}}));
}

TEST_F(LedgerFileTest, ALinkedLedgerIsRefused) {
  storage.preparedRoot();
  writeFile(home.path() / "real.json", R"({"entries":{}})");
  fs::create_symlink(home.path() / "real.json", ledgerFile());
  EXPECT_EQ(issueOf([&] { storage.loadLedger(); }), BrokerIssue::secureStorage);
}

// A second process replaces the file over and over; every read sees one whole
// document, never a mixture or a prefix.
TEST_F(LedgerFileTest, ReadersNeverSeeAPartialReplacement) {
  storage.preparedRoot();
  testing::ChildProcess writer("rewrite",
                               {{"ZARVOPR_ROOT", storage.root()}, {"ZARVOPR_ROUNDS", "300"}});
  ASSERT_EQ(writer.readLine(), "writing");
  std::string first(70000, 'a');
  std::string second(150000, 'b');
  while (!writer.exited()) {
    if (auto bytes = storage.readPrivateFile("doc.json")) {
      ASSERT_TRUE(*bytes == first || *bytes == second) << "size " << bytes->size();
    }
  }
  EXPECT_EQ(storage.readPrivateFile("doc.json"), second);
  EXPECT_EQ(writer.wait(), 0);
  EXPECT_EQ(testing::namesIn(storage.root()), std::vector<std::string>{"doc.json"});
}

}  // namespace
}  // namespace zarvopr
