#include "cli/SystemGHCLI.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "CLITestSupport.h"
#include "harness/FakeGitHub.h"
#include "support/RunAwaitable.h"

namespace zarvopr {
namespace {

using namespace std::chrono_literals;
using testing::outcomeOf;
using testing::TempDirectory;
using Map = GHEnvironment::Map;

Map withFixedValues(Map extra) {
  Map expected = {{"PATH", std::string(GHEnvironment::kChildPath)},
                  {"LANG", "en_US.UTF-8"},
                  {"TERM", "dumb"},
                  {"GH_PROMPT_DISABLED", "1"},
                  {"GH_NO_UPDATE_NOTIFIER", "1"},
                  {"GH_NO_EXTENSION_UPDATE_NOTIFIER", "1"},
                  {"GH_TELEMETRY", "false"},
                  {"DO_NOT_TRACK", "1"},
                  {"GH_PAGER", "/bin/cat"},
                  {"NO_COLOR", "1"},
                  {"HOME", "/home/me"}};
  for (auto& [name, value] : extra) expected[name] = value;
  return expected;
}

TEST(GHEnvironmentTest, ChildEnvironmentIsBuiltFromScratch) {
  struct Case {
    const char* name;
    Map inherited;
    Map expectedExtra;
  };
  const Case cases[] = {
      {"nothing inherited", {}, {{"GH_CONFIG_DIR", "/home/me/.config/gh"}}},
      {"relative config dir ignored",
       {{"GH_CONFIG_DIR", "rel/gh"}},
       {{"GH_CONFIG_DIR", "/home/me/.config/gh"}}},
      {"xdg config home",
       {{"GH_CONFIG_DIR", "rel/gh"}, {"XDG_CONFIG_HOME", "/x"}},
       {{"GH_CONFIG_DIR", "/x/gh"}, {"XDG_CONFIG_HOME", "/x"}}},
      {"absolute config dir wins, xdg still passed",
       {{"GH_CONFIG_DIR", "/c"}, {"XDG_CONFIG_HOME", "/x"}},
       {{"GH_CONFIG_DIR", "/c"}, {"XDG_CONFIG_HOME", "/x"}}},
      {"relative xdg ignored",
       {{"XDG_CONFIG_HOME", "x"}},
       {{"GH_CONFIG_DIR", "/home/me/.config/gh"}}},
      {"only exact pass-through names survive; fixed values override",
       {{"HTTPS_PROXY", "http://p"},
        {"Https_Proxy", "http://mixed"},
        {"no_proxy", "example.org"},
        {"SSL_CERT_FILE", "/certs.pem"},
        {"PATH", "/evil/bin"},
        {"HOME", "/fake-home"},
        {"GH_TOKEN", "inherited"},
        {"GH_ENTERPRISE_TOKEN", "inherited"},
        {"GH_FORCE_TTY", "1"},
        {"CLICOLOR_FORCE", "1"},
        {"NO_COLOR", "0"},
        {"GH_HOST", "elsewhere"}},
       {{"HTTPS_PROXY", "http://p"},
        {"no_proxy", "example.org"},
        {"SSL_CERT_FILE", "/certs.pem"},
        {"GH_CONFIG_DIR", "/home/me/.config/gh"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GHEnvironment::prepare(c.inherited, "/home/me"), withFixedValues(c.expectedExtra))
        << c.name;
  }
}

TEST(GHEnvironmentTest, ExecutableSearchTakesFixedCandidatesFirstAndOnlyExecutableFiles) {
  TempDirectory root;
  auto executable = [&](const std::string& name) {
    auto path = root.write(name, "#!/bin/sh\n");
    ::chmod(path.c_str(), 0755);
    return path;
  };
  auto fixed = executable("fixed/gh");
  auto early = executable("early/gh");
  auto late = executable("late/gh");
  root.write("plain/gh", "not executable");
  std::filesystem::create_directories(root.path() / "dir/gh");
  auto dir = [&](const char* name) { return (root.path() / name).string(); };
  struct Case {
    const char* name;
    std::vector<std::string> fixed;
    std::string searchPath;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"fixed candidate beats an earlier PATH entry", {dir("none/gh"), fixed}, dir("early"), fixed},
      {"PATH order", {}, dir("early") + ":" + dir("late"), early},
      {"directory and non-executable skipped",
       {},
       dir("dir") + ":" + dir("plain") + "::" + dir("late"),
       late},
      {"relative pieces ignored", {}, "early:" + dir("late"), late},
      {"nothing found", {dir("none/gh")}, dir("plain") + ":" + dir("dir"), std::nullopt},
      {"empty PATH", {}, "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GHEnvironment::findExecutable(c.searchPath, c.fixed), c.expected) << c.name;
  }
}

TEST(GHOperationCredentialTest, EveryPrintedFormIsRedacted) {
  GHOperationCredential credential("ghp_secret123");
  std::ostringstream printed;
  printed << credential;
  EXPECT_EQ(printed.str(), "<redacted operation credential>");
  EXPECT_EQ(toString(credential), "<redacted operation credential>");
}

// gh as the harness wrapper, with its fixture in a private GH_CONFIG_DIR.
class SystemGHCLITest : public ::testing::Test {
 protected:
  SystemGHCLI cli(const std::string& host = "github.localhost") {
    SystemGHCLI::Settings settings;
    settings.selectedPath = testing::harnessPath("bin/gh");
    settings.inherited = {{"GH_CONFIG_DIR", config_.path().string()}};
    settings.timeout = 20s;
    settings.host = GitHubHost{host};
    return SystemGHCLI(std::move(settings));
  }
  void writeFixture(const boost::json::value& fixture) {
    config_.write("zarvopr-test-accounts.json", boost::json::serialize(fixture));
  }
  std::vector<boost::json::object> invocations() {
    std::vector<boost::json::object> result;
    std::ifstream log(config_.file("zarvopr-test-invocations.jsonl"));
    for (std::string line; std::getline(log, line);) {
      result.push_back(boost::json::parse(line).as_object());
    }
    return result;
  }
  template <typename T>
  T await(boost::asio::awaitable<T> task) {
    return testing::runAwaitable(io_, std::move(task));
  }

  boost::asio::io_context io_;
  TempDirectory config_;
};

TEST_F(SystemGHCLITest, AccountsComeFromTheListingCommand) {
  writeFixture(boost::json::parse(R"({"hosts": {"github.localhost": [
      {"login": "bob", "active": false, "state": "success", "token": "t1"},
      {"login": "Alice", "active": true, "state": "success", "token": "t2"},
      {"login": "carol", "active": false, "state": "success", "token": "t3"},
      {"login": "dave", "active": false, "state": "timeout", "token": "t4"}]}})"));
  auto choices = await(cli().accounts());
  EXPECT_EQ(choices.logins, (std::vector<std::string>{"Alice", "bob", "carol"}));
  EXPECT_EQ(choices.active, "Alice");
  EXPECT_EQ(choices.backend, "gh-cli-v6");
  auto argv = invocations().at(0).at("argv").as_array();
  EXPECT_EQ(argv.size(), 9u);  // program name and eight arguments
  EXPECT_EQ(argv.at(8), R"(.hosts["github.localhost"] // [] | map({login, active, state}))");
}

TEST_F(SystemGHCLITest, ListingOutputIsValidatedWhole) {
  auto entry = [](const std::string& login, bool active, const std::string& state) {
    return R"({"login":")" + login + R"(","active":)" + (active ? "true" : "false") +
           R"(,"state":")" + state + R"("})";
  };
  // Appended: g++ 12 -O3 misreports `"literal" + std::string&&` (-Wrestrict).
  auto listOf = [](const std::vector<std::string>& entries) {
    std::string out = "[";
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i > 0) out += ",";
      out += entries[i];
    }
    out += "]";
    return out;
  };
  std::vector<std::string> many;
  for (int i = 0; i < 17; ++i) {
    many.push_back(entry(std::string("u").append(std::to_string(i)), false, "success"));
  }
  std::string seventeen = listOf(many);
  struct Case {
    std::string output;
    int exit;
    std::string expected;  // outcome, or the logins and active login
  };
  const Case cases[] = {
      {"[]\n", 0, "logins= active="},
      {listOf({entry("ann", true, "error"), entry("ben", false, "success")}), 0,
       "logins=ben active="},
      {listOf({entry("Alice", false, "success"), entry("alice", false, "success")}), 0,
       "responseInvalid"},
      {listOf({entry("a", true, "success"), entry("b", true, "success")}), 0, "responseInvalid"},
      {listOf({entry("-a", false, "success")}), 0, "responseInvalid"},
      {listOf({entry("a", false, "pending")}), 0, "responseInvalid"},
      {R"([{"login":"a","state":"success"}])", 0, "responseInvalid"},
      {R"([{"login":"a","active":"yes","state":"success"}])", 0, "responseInvalid"},
      {R"({"login":"a"})", 0, "responseInvalid"},
      {"not json", 0, "responseInvalid"},
      {seventeen, 0, "responseInvalid"},
      {"[]", 1, "cliCommandFailed"},
  };
  for (const auto& c : cases) {
    writeFixture({{"statusOutput", c.output}, {"statusExit", c.exit}});
    GitHubAccountChoices choices;
    auto outcome = outcomeOf([&] { choices = await(cli().accounts()); });
    if (outcome == "ok") {
      std::string logins;
      for (const auto& login : choices.logins) logins += (logins.empty() ? "" : ",") + login;
      outcome = "logins=" + logins + " active=" + choices.active.value_or("");
    }
    EXPECT_EQ(outcome, c.expected) << c.output;
  }
}

TEST_F(SystemGHCLITest, TokenOutputRules) {
  struct Case {
    const char* name;
    std::string output;
    int exit;
    std::string expected;
  };
  const Case cases[] = {
      {"line with newline", "tok-1\n", 0, "ok"},
      {"surrounding white space", "  tok-1 \r\n", 0, "ok"},
      {"inner space", "tok 1\n", 0, "cliNotAuthenticated"},
      {"empty", "\n", 0, "cliNotAuthenticated"},
      {"non-ASCII", "t\xc3\xb6k\n", 0, "cliNotAuthenticated"},
      {"invalid UTF-8", "tok\xff\n", 0, "cliNotAuthenticated"},
      {"over 4096 bytes", std::string(4097, 't'), 0, "cliNotAuthenticated"},
      {"exactly 4096 bytes", std::string(4096, 't'), 0, "ok"},
      {"non-zero exit", "tok-1\n", 1, "cliNotAuthenticated"},
  };
  for (const auto& c : cases) {
    writeFixture({{"hosts",
                   {{"github.localhost",
                     {{{"login", "alice"},
                       {"active", true},
                       {"state", "success"},
                       {"tokenOutput", c.output},
                       {"tokenExit", c.exit}}}}}}});
    EXPECT_EQ(outcomeOf([&] { await(cli().bound("alice")); }), c.expected) << c.name;
  }
}

TEST_F(SystemGHCLITest, BoundCopiesRefuseAccountWorkAndNonAPICommands) {
  writeFixture(boost::json::parse(R"({"hosts": {"github.localhost": [
      {"login": "alice", "active": true, "state": "success", "token": "tok-alice"}]}})"));
  auto unbound = cli();
  EXPECT_EQ(outcomeOf([&] { await(unbound.bound("not a login")); }), "responseInvalid");
  EXPECT_TRUE(invocations().empty());

  auto bound = await(unbound.bound("alice"));
  EXPECT_FALSE(unbound.isBound());
  EXPECT_EQ(outcomeOf([&] { await(bound->accounts()); }), "responseInvalid");
  EXPECT_EQ(outcomeOf([&] { await(bound->bound("alice")); }), "responseInvalid");
  for (auto arguments : {std::vector<std::string>{"auth", "status"}, std::vector<std::string>{}}) {
    EXPECT_EQ(outcomeOf([&] { await(bound->run(arguments, std::nullopt)); }),
              "responseInvalid/notDispatched");
  }
  EXPECT_EQ(invocations().size(), 1u);  // only the token request ran
}

TEST_F(SystemGHCLITest, TokenReachesOnlyAPIChildrenUnderTheHostsVariable) {
  struct Case {
    const char* host;
    const char* variable;
    const char* other;
  };
  for (auto c : {Case{"github.localhost", "GH_TOKEN", "GH_ENTERPRISE_TOKEN"},
                 Case{"ghe.example.org", "GH_ENTERPRISE_TOKEN", "GH_TOKEN"}}) {
    SCOPED_TRACE(c.host);
    std::filesystem::remove(config_.file("zarvopr-test-invocations.jsonl"));
    boost::json::object fixture;
    fixture["hosts"].emplace_object()[c.host] = boost::json::parse(
        R"([{"login": "alice", "active": true, "state": "success", "token": "tok-alice"}])");
    writeFixture(fixture);
    auto bound = await(cli(c.host).bound("alice"));
    await(bound->run({"api", "--version"}, std::nullopt));
    auto runs = invocations();
    ASSERT_EQ(runs.size(), 2u);
    const auto& tokenRun = runs[0].at("env").as_object();
    const auto& apiRun = runs[1].at("env").as_object();
    EXPECT_FALSE(tokenRun.contains(c.variable));
    EXPECT_EQ(apiRun.at(c.variable), "tok-alice");
    EXPECT_FALSE(apiRun.contains(c.other));
    for (const auto& run : runs) {
      for (const auto& arg : run.at("argv").as_array()) EXPECT_NE(arg, "tok-alice");
    }
  }
}

TEST_F(SystemGHCLITest, EnvironmentInfoReportsWhatWasFound) {
  auto info = cli().environmentInfo();
  EXPECT_EQ(info.executablePath, testing::harnessPath("bin/gh"));
  EXPECT_EQ(info.configDirectory, config_.path().string());
  EXPECT_FALSE(info.configurationPresent);
  config_.write("hosts.yml", "github.localhost: {}\n");
  EXPECT_TRUE(cli().environmentInfo().configurationPresent);
}

TEST_F(SystemGHCLITest, MissingExecutableIsNotDispatched) {
  SystemGHCLI::Settings settings;
  settings.inherited = {{"PATH", config_.path().string()}};
  settings.fixedCandidates = {};
  SystemGHCLI missing(std::move(settings));
  EXPECT_EQ(missing.resolvedExecutable(), std::nullopt);
  EXPECT_EQ(outcomeOf([&] { await(missing.run({"api"}, std::nullopt)); }),
            "cliMissing/notDispatched");
  EXPECT_FALSE(missing.environmentInfo().executablePath.has_value());
}

}  // namespace
}  // namespace zarvopr
