#include "storage/PrivateStorage.h"

#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>

#include "StorageTestSupport.h"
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

TEST(PrivateStorageLayout, RootAndLegacyFoldersFollowTheHomeAndIdentifier) {
  fs::path home = "/home/ann";
  std::string containers = "/home/ann/Library/Containers/";
  std::string tail = "/Data/Library/Application Support/ZarvoPRBroker";
  EXPECT_EQ(PrivateStorage(home, "").root(),
            fs::path("/home/ann/Library/Application Support/ZarvoPRBroker"));
  EXPECT_EQ(PrivateStorage(home, "", fs::path("/elsewhere")).root(), fs::path("/elsewhere"));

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
    std::vector<fs::path> expected;
    for (const auto& name : c.containers) expected.push_back(containers + name + tail);
    EXPECT_EQ(PrivateStorage(home, c.identifier).legacyDirectories(), expected) << c.identifier;
  }
}

TEST_F(PrivateStorageTest, FirstUseCreatesAPrivateRootAndFindsNoPreferences) {
  fs::create_directories(home.path() / "Library/Application Support");
  EXPECT_EQ(storage.loadRepositories(), std::vector<RepositoryName>{});
  EXPECT_TRUE(fs::is_directory(root()));
  EXPECT_EQ(modeOf(root()), 0700u);
}

TEST_F(PrivateStorageTest, CreatedParentFoldersAreClosedToOthers) {
  storage.preparedRoot();
  EXPECT_EQ(modeOf(home.path() / "Library"), 0700u);
  EXPECT_EQ(modeOf(home.path() / "Library/Application Support"), 0700u);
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
  std::vector<std::function<void()>> operations = {
      [&] { storage.preparedRoot(); },        [&] { storage.loadRepositories(); },
      [&] { storage.saveRepositories({}); },  [&] { storage.readPrivateFile("x"); },
      [&] { storage.loadLedger(); },          [&] { storage.withLedgerLock([] {}); },
      [&] { storage.approvalWriterLease(); },
  };
  for (const auto& operation : operations) {
    EXPECT_EQ(issueOf(operation), BrokerIssue::secureStorage);
  }
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  EXPECT_TRUE(storage.staleWriterIDs().empty());

  fs::remove(root());
  writeFile(root(), "a plain file");
  EXPECT_EQ(issueOf([&] { storage.preparedRoot(); }), BrokerIssue::secureStorage);
}

TEST_F(PrivateStorageTest, ARootOfAnotherUserIsRefused) {
  if (::getuid() != 0) GTEST_SKIP() << "changing a folder's owner needs root";
  storage.preparedRoot();
  ASSERT_EQ(::chown(root().c_str(), 4242, 4242), 0);
  EXPECT_EQ(issueOf([&] { storage.loadRepositories(); }), BrokerIssue::secureStorage);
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
