#include "cli/GitHubHost.h"

#include <gtest/gtest.h>

namespace zarvopr {
namespace {

TEST(GitHubHostTest, OriginAndTokenVariableFollowTheHostKind) {
  struct Case {
    const char* host;
    const char* origin;
    const char* variable;
  };
  for (auto c :
       {Case{"github.com", "https://api.github.com", "GH_TOKEN"},
        Case{"github.localhost", "http://api.github.localhost", "GH_TOKEN"},
        Case{"git.example.org", "https://git.example.org/api/v3", "GH_ENTERPRISE_TOKEN"}}) {
    GitHubHost host{c.host};
    EXPECT_EQ(host.apiOrigin(), c.origin) << c.host;
    EXPECT_EQ(host.tokenVariable(), c.variable) << c.host;
  }
}

}  // namespace
}  // namespace zarvopr
