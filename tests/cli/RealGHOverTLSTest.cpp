// What the real gh asks of github.com, an Enterprise Server host and a
// *.ghe.com tenant when the broker sends it requests: the URLs and the
// credential, seen by a fake GitHub that answers under those very names over
// https. Only inside tests/harness/tls-world (a network namespace with only
// loopback, its own /etc/hosts and a certificate authority made for the run);
// skipped anywhere else, so nothing can reach the real hosts.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdlib>

#include "CLITestSupport.h"
#include "cli/GHCLIWire.h"
#include "cli/SystemGHCLI.h"
#include "harness/FakeGitHub.h"
#include "support/RunAwaitable.h"

namespace zarvopr {
namespace {

using namespace std::chrono_literals;
using testing::TempDirectory;
using Effect = CLIAPIRequest::Effect;
namespace json = boost::json;

const json::value kScenario = json::parse(R"({
  "rest": {"GET /user": {"status": 200, "json": {"login": "alice", "node_id": "U_1"}}},
  "graphql": {"GHZarvoViewer": {"status": 200, "json": {"data": {"viewer": {"login": "alice"}}}}}
})");

std::string fromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

TEST(RealGHOverTLSTest, EachHostKindGetsItsURLsAndItsToken) {
  if (fromEnvironment("ZARVOPR_TLS_CA").empty()) {
    GTEST_SKIP() << "needs tests/harness/tls-world (root, network namespaces)";
  }
  testing::FakeGitHub github(kScenario,
                             testing::FakeGitHub::TLS{fromEnvironment("ZARVOPR_TLS_CERT"),
                                                      fromEnvironment("ZARVOPR_TLS_KEY"), 443});
  struct Case {
    const char* host;
    const char* token;
    const char* restURL;
    const char* graphQLURL;
  };
  // Debian's gh 2.23 predates *.ghe.com tenants and treats them as
  // Enterprise Server hosts (releases that know them use api.TENANT.ghe.com,
  // which the same arguments reach).
  const Case cases[] = {
      {"github.com", "tok-public", "https://api.github.com/user", "https://api.github.com/graphql"},
      {"ghe.zarvopr.test", "tok-server", "https://ghe.zarvopr.test/api/v3/user",
       "https://ghe.zarvopr.test/api/graphql"},
      {"octo.ghe.com", "tok-tenant", "https://octo.ghe.com/api/v3/user",
       "https://octo.ghe.com/api/graphql"},
  };
  boost::asio::io_context io;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    // The token comes from the test wrapper, so that gh has none of its own
    // for the host: what reaches the server came through the environment.
    TempDirectory config;
    json::object fixture;
    fixture["hosts"].emplace_object()[c.host] = json::array{json::object{
        {"login", "alice"}, {"active", true}, {"state", "success"}, {"token", c.token}}};
    config.write("zarvopr-test-accounts.json", json::serialize(fixture));
    SystemGHCLI::Settings settings;
    settings.selectedPath = testing::harnessPath("bin/gh");
    settings.inherited = {{"SSL_CERT_FILE", fromEnvironment("ZARVOPR_TLS_CA")},
                          {"GH_CONFIG_DIR", config.path().string()}};
    settings.timeout = 30s;
    settings.host = GitHubHost{c.host};
    SystemGHCLI cli(std::move(settings));
    auto bound = testing::runAwaitable(io, cli.bound("alice"));
    GHCLIWire wire(bound, std::make_shared<Budget>(), GitHubHost{c.host});

    auto user = testing::runAwaitable(io, wire.send({"/user", "GET", std::nullopt, Effect::read}));
    EXPECT_EQ(user.httpStatus, 200);
    auto viewer = testing::runAwaitable(
        io, wire.send({"/graphql", "POST",
                       R"({"query":"query GHZarvoViewer { viewer { login } }"})", Effect::read}));
    EXPECT_EQ(viewer.httpStatus, 200);
    EXPECT_NE(viewer.body.find(R"("login": "alice")"), std::string::npos) << viewer.body;

    std::vector<std::string> urls;
    for (const auto& request : github.requests()) {
      std::string host(request.at("host").as_string());
      if (host != c.host && host != std::string("api.") + c.host) continue;
      urls.emplace_back(request.at("url").as_string());
      EXPECT_EQ(request.at("headers").at("authorization").as_string(),
                std::string("token ") + c.token);
      EXPECT_EQ(request.at("headers").at("x-github-api-version"), "2022-11-28");
    }
    EXPECT_EQ(urls, (std::vector<std::string>{c.restURL, c.graphQLURL}));
  }
}

}  // namespace
}  // namespace zarvopr
