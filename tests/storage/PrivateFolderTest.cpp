#include "storage/PrivateFolder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "StorageTestSupport.h"
#include "storage/UUIDText.h"

namespace zarvopr {
namespace {

namespace fs = std::filesystem;
using testing::issueOf;
using testing::namesIn;
using testing::readFile;
using testing::writeFile;

class PrivateFolderTest : public ::testing::Test {
 protected:
  testing::TemporaryFolder place;
  fs::path root = place.path() / "root";
  PrivateFolder folder = PrivateFolder::prepare(root);

  static bool isOwn(const std::string& name) { return name == "doc.json"; }
  static std::string temporaryOf(const std::string& target) {
    return "." + target + "." + uuidtext::random() + ".tmp";
  }
};

TEST_F(PrivateFolderTest, CreatingNeverReplaces) {
  EXPECT_TRUE(folder.create("doc.json", "first"));
  EXPECT_FALSE(folder.create("doc.json", "second"));
  EXPECT_EQ(readFile(root / "doc.json"), "first");
  folder.replace("doc.json", "third");
  EXPECT_EQ(readFile(root / "doc.json"), "third");
  EXPECT_EQ(namesIn(root), std::vector<std::string>{"doc.json"});
}

TEST_F(PrivateFolderTest, ALockedFileIsBornLocked) {
  FileDescriptor held = folder.createLocked("held.lock");
  FileDescriptor other(::open((root / "held.lock").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(other.valid());
  EXPECT_NE(::flock(other.get(), LOCK_EX | LOCK_NB), 0);
  EXPECT_FALSE(folder.removeIfAbandoned("held.lock"));
  EXPECT_EQ(issueOf([&] { folder.createLocked("held.lock"); }), BrokerIssue::secureStorage);
  EXPECT_EQ(namesIn(root), std::vector<std::string>{"held.lock"});

  held.reset();
  EXPECT_TRUE(folder.removeIfAbandoned("held.lock"));
  EXPECT_TRUE(fs::is_empty(root));
}

// Only what is certainly a dead writer's goes: a temporary of one of the
// folder's own files that nobody holds locked.
TEST_F(PrivateFolderTest, OnlyAbandonedTemporariesOfOwnFilesAreSwept) {
  std::string abandoned = temporaryOf("doc.json");
  std::string locked = temporaryOf("doc.json");
  std::vector<std::string> kept = {
      locked,
      temporaryOf("other.json"),
      ".doc.json.not-a-uuid.tmp",
      "." + temporaryOf("doc.json"),
      "doc.json",
  };
  for (const auto& name : kept) writeFile(root / name, "x");
  writeFile(root / abandoned, "x");
  std::string directory = temporaryOf("doc.json");
  fs::create_directory(root / directory);
  kept.push_back(directory);
  if (::getuid() == 0) {
    std::string foreign = temporaryOf("doc.json");
    writeFile(root / foreign, "x");
    ASSERT_EQ(::chown((root / foreign).c_str(), 4242, 4242), 0);
    kept.push_back(foreign);
  }
  FileDescriptor writer(::open((root / locked).c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_EQ(::flock(writer.get(), LOCK_EX), 0);

  folder.sweepTemporaries(isOwn);
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(namesIn(root), kept);

  writer.reset();
  folder.sweepTemporaries(isOwn);
  EXPECT_FALSE(fs::exists(root / locked));
}

}  // namespace
}  // namespace zarvopr
