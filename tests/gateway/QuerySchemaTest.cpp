#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "gateway/QueryTexts.h"

// Checks every GraphQL document the service sends against GitHub's published
// schema, with the validator in tests/schema installed into a folder of its own.
namespace zarvopr {
namespace {

namespace fs = std::filesystem;

struct CommandResult {
  int status = -1;
  std::string output;
};

CommandResult runCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) result.output.append(buffer, n);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

bool onPath(const std::string& tool) {
  return runCommand("command -v " + tool + " >/dev/null").status == 0;
}

class SchemaCheck {
 public:
  SchemaCheck() {
    std::string pattern = (fs::temp_directory_path() / "zarvopr-schema-XXXXXX").string();
    if (mkdtemp(pattern.data())) dir_ = pattern;
  }
  ~SchemaCheck() {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  // Copies the validator project and installs its locked packages.
  CommandResult install() const {
    const fs::path source = fs::path(ZARVOPR_SOURCE_DIR) / "tests" / "schema";
    for (const char* file : {"package.json", "package-lock.json", "validate.mjs"}) {
      fs::copy_file(source / file, dir_ / file);
    }
    return runCommand("npm ci --prefix '" + dir_.string() +
                      "' --no-audit --no-fund --loglevel=error");
  }

  CommandResult validate(const std::vector<std::pair<std::string, std::string>>& documents) const {
    std::string command = "node '" + (dir_ / "validate.mjs").string() + "'";
    for (const auto& [name, text] : documents) {
      const fs::path file = dir_ / (name + ".graphql");
      std::ofstream(file, std::ios::binary) << text;
      command += " '" + file.string() + "'";
    }
    return runCommand(command);
  }

  bool ready() const { return !dir_.empty(); }

 private:
  fs::path dir_;
};

std::vector<std::pair<std::string, std::string>> serviceDocuments() {
  return {
      {"inbox", queries::inbox(false)},
      {"inbox-with-deployments", queries::inbox(true)},
      {"pull-metadata", queries::pullMetadata(false)},
      {"pull-metadata-with-deployments", queries::pullMetadata(true)},
      {"deployments", queries::deployments()},
      {"pull", queries::pull()},
  };
}

TEST(QuerySchemaTest, EveryQueryValidatesAgainstGitHubsPublishedSchema) {
  if (!onPath("node") || !onPath("npm")) GTEST_SKIP() << "node and npm are not installed";
  SchemaCheck check;
  ASSERT_TRUE(check.ready());
  const CommandResult installed = check.install();
  ASSERT_EQ(installed.status, 0) << installed.output;

  const CommandResult valid = check.validate(serviceDocuments());
  EXPECT_EQ(valid.status, 0) << valid.output;
  EXPECT_EQ(valid.output, "");

  // The validator must see the fault the merged event's alias avoids.
  std::string unaliased = queries::pull();
  const std::string alias = "mergeCommit: commit { oid }";
  const size_t at = unaliased.find(alias);
  ASSERT_NE(at, std::string::npos);
  unaliased.replace(at, alias.size(), "commit { oid }");
  const CommandResult conflicting = check.validate({{"pull-unaliased", unaliased}});
  EXPECT_EQ(conflicting.status, 1);
  EXPECT_NE(conflicting.output.find("Fields \"commit\" conflict"), std::string::npos)
      << conflicting.output;
}

}  // namespace
}  // namespace zarvopr
