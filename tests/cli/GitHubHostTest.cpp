#include "cli/GitHubHost.h"

#include <gtest/gtest.h>

namespace zarvopr {
namespace {

using Variables = std::vector<std::string>;

TEST(GitHubHostTest, OriginTokenVariablesAndGraphQLRouteFollowTheHostKind) {
  struct Case {
    const char* host;
    const char* origin;
    Variables variables;
    const char* graphQL;
  };
  const Case cases[] = {
      {"github.com", "https://api.github.com", {"GH_TOKEN"}, "/graphql"},
      {"github.localhost", "http://api.github.localhost", {"GH_TOKEN"}, "/graphql"},
      {"git.example.org", "https://git.example.org/api/v3", {"GH_ENTERPRISE_TOKEN"}, "graphql"},
      {"octo.ghe.com", "https://api.octo.ghe.com", {"GH_TOKEN", "GH_ENTERPRISE_TOKEN"}, "graphql"},
      // Not a tenant of ghe.com, only a name ending like one.
      {"ghe.com", "https://ghe.com/api/v3", {"GH_ENTERPRISE_TOKEN"}, "graphql"},
      {"notghe.com", "https://notghe.com/api/v3", {"GH_ENTERPRISE_TOKEN"}, "graphql"},
  };
  for (const auto& c : cases) {
    GitHubHost host{c.host};
    EXPECT_EQ(host.apiOrigin(), c.origin) << c.host;
    EXPECT_EQ(host.tokenVariables(), c.variables) << c.host;
    EXPECT_EQ(host.graphQLRoute(), c.graphQL) << c.host;
  }
}

}  // namespace
}  // namespace zarvopr
