#include "storage/PrivateStorage.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include <csignal>

#include "ChildProcess.h"
#include "StorageTestSupport.h"
#include "SyscallStop.h"
#include "storage/SubmissionLedger.h"

namespace zarvopr {
namespace {

namespace fs = std::filesystem;
using testing::issueOf;
using testing::modeOf;
using testing::readFile;
using testing::writeFile;

class PrivateStorageTest : public ::testing::Test {
 protected:
  testing::TemporaryFolder home;
  PrivateStorage storage{home.path(), "com.acme.App"};
  fs::path root() const { return storage.root(); }
  fs::path preferences() const { return root() / PrivateStorage::kPreferencesFile; }
};

std::vector<std::function<void()>> everyOperation(const PrivateStorage& storage) {
  return {
      [&] { storage.preparedRoot(); },        [&] { storage.loadRepositories(); },
      [&] { storage.saveRepositories({}); },  [&] { storage.readPrivateFile("x"); },
      [&] { storage.loadLedger(); },          [&] { storage.withLedgerLock([] {}); },
      [&] { storage.approvalWriterLease(); },
  };
}

std::vector<std::string> valuesOf(const std::vector<RepositoryName>& names) {
  std::vector<std::string> values;
  for (const auto& name : names) values.push_back(name.value());
  return values;
}

// The temporaries a write left in `folder`.
std::vector<std::string> temporariesIn(const fs::path& folder) {
  std::vector<std::string> names = testing::namesIn(folder);
  std::erase_if(names, [](const std::string& name) { return !name.ends_with(".tmp"); });
  return names;
}

// Runs the test from `folder` and returns to where it was.
class CurrentFolder {
 public:
  explicit CurrentFolder(const fs::path& folder) : before_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~CurrentFolder() { fs::current_path(before_); }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  fs::path before_;
};

TEST(PrivateStorageLayout, RootAndLegacyFoldersFollowTheHomeAndIdentifier) {
  fs::path home = "/home/ann";
  std::string containers = "/home/ann/Library/Containers/";
  std::string tail = "/Data/Library/Application Support/ZarvoPRBroker";
  fs::path previous = "/home/ann/Library/Application Support/ZarvoPRBroker";
  EXPECT_EQ(PrivateStorage(home, "").root(), fs::path("/home/ann/.local/state/zarvopr-broker"));
  EXPECT_EQ(PrivateStorage(home, "", fs::path("/elsewhere")).root(), fs::path("/elsewhere"));
  for (const auto& relative : {"", "ann", "./home/ann"}) {
    EXPECT_EQ(PrivateStorage(relative, "com.acme.App").root(), fs::path()) << relative;
    EXPECT_TRUE(PrivateStorage(relative, "com.acme.App").legacyDirectories().empty()) << relative;
  }

  struct Case {
    std::string identifier;
    std::vector<std::string> containers;
  } cases[] = {
      {"", {}},
      {"com.acme.App", {"com.acme.App.Quillfen", "com.acme.App"}},
      {"com.brovik.ghZarvo",
       {"com.brovik.ghZarvo.Quillfen", "com.brovik.ghZarvo", "com.example.ZarvoPR.Quillfen",
        "com.example.ZarvoPR"}},
      {"com.brovik.ghZarvo2", {"com.brovik.ghZarvo2.Quillfen", "com.brovik.ghZarvo2"}},
  };
  for (const auto& c : cases) {
    std::vector<fs::path> expected{previous};
    for (const auto& name : c.containers) expected.push_back(containers + name + tail);
    EXPECT_EQ(PrivateStorage(home, c.identifier).legacyDirectories(), expected) << c.identifier;
  }
}

TEST_F(PrivateStorageTest, FirstUseCreatesAPrivateRootAndFindsNoPreferences) {
  fs::create_directories(home.path() / ".local/state");
  EXPECT_EQ(storage.loadRepositories(), std::vector<RepositoryName>{});
  EXPECT_TRUE(fs::is_directory(root()));
  EXPECT_EQ(modeOf(root()), 0700u);
}

TEST_F(PrivateStorageTest, CreatedParentFoldersAreClosedToOthers) {
  storage.preparedRoot();
  EXPECT_EQ(modeOf(home.path() / ".local"), 0700u);
  EXPECT_EQ(modeOf(home.path() / ".local/state"), 0700u);
}

TEST_F(PrivateStorageTest, AnOpenRootIsClosedAgain) {
  fs::create_directories(root());
  ::chmod(root().c_str(), 0755);
  storage.preparedRoot();
  EXPECT_EQ(modeOf(root()), 0700u);
}

TEST_F(PrivateStorageTest, AnUnsafeRootFailsEveryOperation) {
  testing::TemporaryFolder elsewhere;
  fs::create_directories(root().parent_path());
  fs::create_directory_symlink(elsewhere.path(), root());
  for (const auto& operation : everyOperation(storage)) {
    EXPECT_EQ(issueOf(operation), BrokerIssue::secureStorage);
  }
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  EXPECT_TRUE(storage.staleWriterIDs().empty());

  fs::remove(root());
  writeFile(root(), "a plain file");
  EXPECT_EQ(issueOf([&] { storage.preparedRoot(); }), BrokerIssue::secureStorage);
}

// Without an absolute home there is no folder, rather than one relative to
// wherever the process happens to run.
TEST(PrivateStorageWithoutHome, EveryOperationFailsAndNothingIsCreated) {
  testing::TemporaryFolder current;
  CurrentFolder inside(current.path());
  for (const auto& home : {"", "ann", "home/ann"}) {
    PrivateStorage storage(home, "com.acme.App");
    for (const auto& operation : everyOperation(storage)) {
      EXPECT_EQ(issueOf(operation), BrokerIssue::secureStorage) << home;
    }
    EXPECT_TRUE(fs::is_empty(current.path())) << home;
  }
}

TEST_F(PrivateStorageTest, ARootOfAnotherUserIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
  storage.preparedRoot();
  ASSERT_EQ(::chown(root().c_str(), 4242, 4242), 0);
  EXPECT_EQ(issueOf([&] { storage.loadRepositories(); }), BrokerIssue::secureStorage);
}

TEST_F(PrivateStorageTest, AFileOfAnotherUserIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  fs::path legacy = storage.legacyDirectories().at(1) / PrivateStorage::kLedgerFile;
  struct Case {
    fs::path file;
    std::string document;
    std::function<void()> read;
  } cases[] = {
      {preferences(), R"({"repositories":[]})", [&] { storage.loadRepositories(); }},
      {root() / PrivateStorage::kLedgerFile, R"({"entries":{}})", [&] { storage.loadLedger(); }},
      {legacy, R"({"entries":{}})", [&] { storage.loadLedger(); }},
  };
  storage.preparedRoot();
  fs::create_directories(legacy.parent_path());
  for (const auto& c : cases) {
    writeFile(c.file, c.document);
    EXPECT_EQ(issueOf(c.read), std::nullopt) << c.file;
    ASSERT_EQ(::chown(c.file.c_str(), 4242, 4242), 0);
    EXPECT_EQ(issueOf(c.read), BrokerIssue::secureStorage) << c.file;
    fs::remove(c.file);
  }
}

// The folder of earlier versions stays honoured after the move: its ledger is
// read on every load, its followed repositories are taken over once, and
// nothing in it is ever changed.
TEST_F(PrivateStorageTest, TheFolderOfEarlierVersionsIsStillHonoured) {
  fs::path previous = PrivateStorage::previousRoot(home.path());
  ASSERT_EQ(storage.legacyDirectories().at(0), previous);
  fs::create_directories(previous);
  std::string followed = R"({"repositories":["octo-org/web","Octo-Org/API"],"note":"kept"})";
  std::string ledger = R"({"entries":{"k":"confirmed","u":"uncertain"}})";
  writeFile(previous / PrivateStorage::kPreferencesFile, followed);
  writeFile(previous / PrivateStorage::kLedgerFile, ledger);

  EXPECT_EQ(valuesOf(storage.loadRepositories()),
            (std::vector<std::string>{"octo-org/api", "octo-org/web"}));
  EXPECT_EQ(readFile(preferences()), followed);
  EXPECT_EQ(modeOf(preferences()), 0600u);
  EXPECT_EQ(storage.loadLedger().entries, (std::map<std::string, SubmissionLedger::Entry>{
                                              {"k", SubmissionLedger::Entry::confirmed},
                                              {"u", SubmissionLedger::Entry::uncertain}}));

  // From now on the folder's own list is the one that counts.
  storage.saveRepositories({});
  EXPECT_EQ(storage.loadRepositories(), std::vector<RepositoryName>{});
  EXPECT_EQ(testing::namesIn(root()), std::vector<std::string>{"cli-preferences.json"});
  EXPECT_EQ(readFile(previous / PrivateStorage::kPreferencesFile), followed);
  EXPECT_EQ(readFile(previous / PrivateStorage::kLedgerFile), ledger);
  EXPECT_EQ(testing::namesIn(previous),
            (std::vector<std::string>{"cli-preferences.json", "submission-ledger.json"}));
}

TEST_F(PrivateStorageTest, AnUnusableEarlierListIsReportedAndNotTakenOver) {
  fs::path previous = PrivateStorage::previousRoot(home.path());
  fs::create_directories(previous);
  struct Case {
    std::string document;
    BrokerIssue issue;
  } cases[] = {
      {"{", BrokerIssue::secureStorage},
      {R"({"repositories":["not a name"]})", BrokerIssue::repositoryInput},
  };
  for (const auto& c : cases) {
    writeFile(previous / PrivateStorage::kPreferencesFile, c.document);
    EXPECT_EQ(issueOf([&] { storage.loadRepositories(); }), c.issue) << c.document;
    EXPECT_FALSE(fs::exists(preferences())) << c.document;
    EXPECT_EQ(readFile(previous / PrivateStorage::kPreferencesFile), c.document);
  }
}

TEST_F(PrivateStorageTest, PreferencesDocuments) {
  std::string many = "{\"repositories\":[";
  for (int i = 0; i < 21; ++i) many += (i ? ",\"o/r" : "\"o/r") + std::to_string(i) + "\"";
  many += "]}";
  struct Case {
    std::string document;
    std::optional<BrokerIssue> issue;
    std::vector<std::string> repositories;
  } cases[] = {
      {R"({"repositories":[]})", {}, {}},
      {R"({"repositories":["Octo-Org/API","octo-org/api"]})", {}, {"octo-org/api"}},
      {R"({"other":1,"repositories":["b/b","a/a"]})", {}, {"a/a", "b/b"}},
      {R"({})", BrokerIssue::secureStorage, {}},
      {R"([])", BrokerIssue::secureStorage, {}},
      {R"({"repositories":"a/b"})", BrokerIssue::secureStorage, {}},
      {R"({"repositories":["a/b",1]})", BrokerIssue::secureStorage, {}},
      {R"({"repositories":["a/b"])", BrokerIssue::secureStorage, {}},
      {"", BrokerIssue::secureStorage, {}},
      {"{\"repositories\":[\"a/\xff\"]}", BrokerIssue::secureStorage, {}},
      {R"({"repositories":["not a name"]})", BrokerIssue::repositoryInput, {}},
      {many, BrokerIssue::repositoryInput, {}},
  };
  storage.preparedRoot();
  for (const auto& c : cases) {
    writeFile(preferences(), c.document);
    std::vector<RepositoryName> loaded;
    EXPECT_EQ(issueOf([&] { loaded = storage.loadRepositories(); }), c.issue) << c.document;
    std::vector<std::string> values;
    for (const auto& name : loaded) values.push_back(name.value());
    EXPECT_EQ(values, c.repositories) << c.document;
  }
}

TEST_F(PrivateStorageTest, SavedPreferencesArePrivateCompactAndKeptOutOfBackups) {
  auto list = canonicalRepositoryList({"octo-org/web", "octo-org/api"});
  storage.saveRepositories(list);
  EXPECT_EQ(readFile(preferences()), R"({"repositories":["octo-org/api","octo-org/web"]})");
  EXPECT_EQ(modeOf(preferences()), 0600u);
  EXPECT_EQ(storage.loadRepositories(), list);

  char flag[16] = {};
  ssize_t size = ::getxattr(preferences().c_str(), "user.xdg.robots.backup", flag, sizeof flag);
  if (size < 0 && errno == ENOTSUP) GTEST_SKIP() << "no user extended attributes here";
  EXPECT_EQ(std::string(flag, size > 0 ? size : 0), "false");

  storage.saveRepositories({});
  EXPECT_EQ(readFile(preferences()), R"({"repositories":[]})");
  EXPECT_EQ(testing::namesIn(root()), std::vector<std::string>{"cli-preferences.json"});
}

TEST_F(PrivateStorageTest, ALinkedPreferencesFileIsNotTreatedAsMissing) {
  storage.saveRepositories(canonicalRepositoryList({"a/b"}));
  fs::rename(preferences(), root() / "real.json");
  fs::create_symlink(root() / "real.json", preferences());
  EXPECT_EQ(issueOf([&] { storage.loadRepositories(); }), BrokerIssue::secureStorage);

  fs::remove(preferences());
  fs::create_directory(preferences());
  EXPECT_EQ(issueOf([&] { storage.loadRepositories(); }), BrokerIssue::secureStorage);
  ASSERT_EQ(::mkfifo((root() / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(issueOf([&] { storage.readPrivateFile("fifo"); }), BrokerIssue::secureStorage);
}

TEST_F(PrivateStorageTest, FilesUpToEightMebibytesAreRead) {
  std::string head = R"({"repositories":[],"padding":")";
  std::string exact =
      head + std::string(PrivateStorage::kMaximumFileSize - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), 8388608u);
  storage.preparedRoot();
  writeFile(preferences(), exact);
  EXPECT_EQ(issueOf([&] { storage.loadRepositories(); }), std::nullopt);
  writeFile(preferences(), exact + " ");
  EXPECT_EQ(issueOf([&] { storage.loadRepositories(); }), BrokerIssue::secureStorage);
  // Nothing is written that could not be read back.
  EXPECT_EQ(issueOf([&] { storage.writePrivateFile("big", exact + " "); }),
            BrokerIssue::secureStorage);
  EXPECT_FALSE(fs::exists(root() / "big"));
}

// A writer killed with its temporary written but not yet renamed: the next
// write of any process removes what it left, and the document it was about
// to replace is still whole.
TEST_F(PrivateStorageTest, WhatAKilledWriterLeftIsRemovedByTheNextWrite) {
  const std::string ledger = R"({"entries":{"k":"confirmed"}})";
  storage.writePrivateFile(PrivateStorage::kLedgerFile, ledger);
  testing::ChildProcess writer("writeOnCue", {{"ZARVOPR_ROOT", root()},
                                              {"ZARVOPR_NAME", PrivateStorage::kLedgerFile},
                                              {"ZARVOPR_DOCUMENT", R"({"entries":{}})"},
                                              {"ZARVOPR_PADDING", "4000000"}});
  auto stop = testing::SyscallStop::tryAttach(writer.pid());
  if (!stop) GTEST_SKIP() << "this system does not allow tracing a child";
  writer.send("go");
  ASSERT_TRUE(stop->runUntil(testing::isRename));
  writer.kill(SIGKILL);
  writer.wait();
  ASSERT_EQ(temporariesIn(root()).size(), 1u);
  EXPECT_EQ(readFile(root() / PrivateStorage::kLedgerFile), ledger);

  storage.saveRepositories({});
  EXPECT_EQ(testing::namesIn(root()),
            (std::vector<std::string>{"cli-preferences.json", "submission-ledger.json"}));
  EXPECT_EQ(readFile(root() / PrivateStorage::kLedgerFile), ledger);
}

// The folder is swapped for a link to another one while a writer of another
// process is in the middle of a replace: the document still lands in the
// folder that was checked, never in the one the link leads to.
TEST_F(PrivateStorageTest, AFolderSwappedDuringAWriteKeepsTheWriteInTheCheckedFolder) {
  const std::string document = R"({"repositories":["octo-org/api"]})";
  struct Case {
    const char* moment;
    std::function<bool(const testing::SyscallEntry&)> matches;
  } cases[] = {
      {"once the folder is checked",
       [](const auto& entry) { return testing::createsFileEndingIn(entry, ".tmp"); }},
      {"just before the rename", testing::isRename},
  };
  for (const auto& c : cases) {
    testing::TemporaryFolder place;
    fs::path checked = place.path() / "root";
    fs::path moved = place.path() / "moved";
    fs::path decoy = place.path() / "decoy";
    fs::create_directory(decoy);
    PrivateStorage("/nonexistent", "", checked).preparedRoot();
    testing::ChildProcess writer("writeOnCue", {{"ZARVOPR_ROOT", checked},
                                                {"ZARVOPR_NAME", PrivateStorage::kPreferencesFile},
                                                {"ZARVOPR_DOCUMENT", document}});
    auto stop = testing::SyscallStop::tryAttach(writer.pid());
    if (!stop) GTEST_SKIP() << "this system does not allow tracing a child";
    writer.send("go");
    ASSERT_TRUE(stop->runUntil(c.matches)) << c.moment;
    fs::rename(checked, moved);
    fs::create_directory_symlink(decoy, checked);
    stop->detach();

    EXPECT_EQ(writer.readLine(), "written") << c.moment;
    EXPECT_TRUE(fs::is_empty(decoy)) << c.moment;
    EXPECT_EQ(testing::namesIn(moved), std::vector<std::string>{"cli-preferences.json"})
        << c.moment;
    EXPECT_EQ(readFile(moved / PrivateStorage::kPreferencesFile), document) << c.moment;
  }
}

TEST_F(PrivateStorageTest, AFailedReplaceLeavesNoTemporaryFileBehind) {
  storage.preparedRoot();
  fs::create_directory(root() / "target");
  writeFile(root() / "target" / "inside", "kept");
  EXPECT_EQ(issueOf([&] { storage.writePrivateFile("target", "{}"); }), BrokerIssue::secureStorage);
  EXPECT_EQ(testing::namesIn(root()), std::vector<std::string>{"target"});
  EXPECT_EQ(readFile(root() / "target" / "inside"), "kept");
}

}  // namespace
}  // namespace zarvopr
