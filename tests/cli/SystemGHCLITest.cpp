#include "cli/SystemGHCLI.h"

#include <fcntl.h>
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
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"},
        {"XDG_RUNTIME_DIR", "/run/user/1000"},
        {"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/elsewhere"},
        {"XDG_DATA_HOME", "/data"},
        {"SSH_AUTH_SOCK", "/run/user/1000/ssh"},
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
        {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/run/user/1000/bus"},
        {"XDG_RUNTIME_DIR", "/run/user/1000"},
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
  SystemGHCLI cli(const std::string& host = "github.localhost",
                  const std::string& executable = testing::harnessPath("bin/gh")) {
    SystemGHCLI::Settings settings;
    settings.selectedPath = executable;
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
  // The arguments after the program name of every run, oldest first.
  std::vector<std::vector<std::string>> commands() {
    std::vector<std::vector<std::string>> result;
    for (const auto& run : invocations()) {
      std::vector<std::string> arguments;
      for (const auto& argument : run.at("argv").as_array()) {
        arguments.emplace_back(argument.as_string());
      }
      result.emplace_back(arguments.begin() + 1, arguments.end());
    }
    return result;
  }
  int versionRuns() {
    int count = 0;
    for (const auto& command : commands())
      count += command == std::vector<std::string>{"--version"};
    return count;
  }
  template <typename T>
  T await(boost::asio::awaitable<T> task) {
    return testing::runAwaitable(io_, std::move(task));
  }

  boost::asio::io_context io_;
  TempDirectory config_;
};

// One account a line: "logins=A,B active=A".
std::string listed(const GitHubAccountChoices& choices) {
  std::string logins;
  for (const auto& login : choices.logins) logins += (logins.empty() ? "" : ",") + login;
  return "logins=" + logins + " active=" + choices.active.value_or("");
}

// A listing fixture of tests/cli/fixtures, for the host the tests name.
std::string statusText(const std::string& name, const std::string& host = "github.localhost") {
  auto text = TempDirectory::read(std::string(ZARVOPR_SOURCE_DIR) + "/tests/cli/fixtures/" + name);
  for (auto at = text.find("github.com"); at != std::string::npos;
       at = text.find("github.com", at + host.size())) {
    text.replace(at, std::string_view("github.com").size(), host);
  }
  return text;
}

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
  auto runs = commands();
  ASSERT_EQ(runs.size(), 2u);  // the version, then the listing
  EXPECT_EQ(runs[0], std::vector<std::string>{"--version"});
  EXPECT_EQ(runs[1].size(), 8u);
  EXPECT_EQ(runs[1].at(7), R"(.hosts["github.localhost"] // [] | map({login, active, state}))");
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
    if (outcome == "ok") outcome = listed(choices);
    EXPECT_EQ(outcome, c.expected) << c.output;
  }
}

TEST_F(SystemGHCLITest, EachReleaseIsAskedInTheFormsItUnderstands) {
  using Command = std::vector<std::string>;
  const Command json = {
      "auth",       "status",
      "--hostname", "github.localhost",
      "--json",     "hosts",
      "--jq",       R"(.hosts["github.localhost"] // [] | map({login, active, state}))"};
  const Command text = {"auth", "status", "--hostname", "github.localhost"};
  const Command byUser = {"auth", "token", "--hostname", "github.localhost", "--user", "octocat"};
  const Command ofHost = {"auth", "token", "--hostname", "github.localhost"};
  struct Case {
    const char* version;
    std::string statusText;
    const char* stream;
    int exit;
    Command listing;
    Command token;
  };
  const Case cases[] = {
      {"2.81.0", "", "stdout", 0, json, byUser},
      {"DEV", "", "stdout", 0, json, byUser},
      {"2.45.0", statusText("auth-status-2.45-stderr.txt"), "stderr", 1, text, byUser},
      {"2.40.0", statusText("auth-status-2.40.txt"), "stdout", 0, text, byUser},
      {"2.23.0", statusText("auth-status-2.23.txt"), "stderr", 0, text, ofHost},
      {"2.17.0", statusText("auth-status-2.17.txt"), "stderr", 0, text, ofHost},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    std::filesystem::remove(config_.file("zarvopr-test-invocations.jsonl"));
    auto fixture = boost::json::parse(R"({"hosts": {"github.localhost": [
        {"login": "octocat", "active": true, "state": "success", "token": "tok-octo"},
        {"login": "hubot", "active": false, "state": "success", "token": "tok-hubot"}]}})")
                       .as_object();
    fixture["version"] = c.version;
    fixture["statusText"] = c.statusText;
    fixture["statusStream"] = c.stream;
    fixture["statusExit"] = c.exit;
    writeFixture(fixture);
    auto unbound = cli();
    auto choices = await(unbound.accounts());
    EXPECT_EQ(choices.active, "octocat");
    auto bound = await(unbound.bound("octocat"));
    await(bound->run({"api", "--version"}, std::nullopt));
    auto runs = commands();
    ASSERT_EQ(runs.size(), 4u);  // the version once, listing, token, api
    EXPECT_EQ(runs[0], Command{"--version"});
    EXPECT_EQ(runs[1], c.listing);
    EXPECT_EQ(runs[2], c.token);
    EXPECT_EQ(invocations()[3].at("env").at("GH_TOKEN"), "tok-octo");
  }
}

TEST_F(SystemGHCLITest, TextListingsByExitStatusAndStream) {
  struct Case {
    const char* name;
    const char* version;
    std::string text;
    const char* stream;
    int exit;
    std::string expected;
  };
  const std::string colourLogin = [] {
    auto text = statusText("auth-status-2.23.txt");
    return text.replace(text.find("octocat"), 7, "\x1b[1moctocat\x1b[0m");
  }();
  const Case cases[] = {
      {"several accounts", "2.40.0", statusText("auth-status-2.40.txt"), "stdout", 0,
       "logins=hubot,octocat active=octocat"},
      {"a failed account sends all to stderr", "2.45.0", statusText("auth-status-2.45-stderr.txt"),
       "stderr", 1, "logins=octocat active=octocat"},
      {"nothing signed in to the host", "2.45.0",
       "You are not logged into any accounts on github.localhost\n", "stderr", 1,
       "logins= active="},
      {"nothing signed in at all", "2.45.0",
       "You are not logged into any GitHub hosts. To log in, run: gh auth login\n", "stderr", 1,
       "logins= active="},
      {"another failure", "2.45.0", "failed to read configuration: bad YAML\n", "stderr", 1,
       "cliCommandFailed"},
      {"unreadable on success", "2.45.0", "github.localhost\n  ? Something new\n", "stdout", 0,
       "responseInvalid"},
      {"another exit status", "2.45.0", statusText("auth-status-2.40.txt"), "stdout", 2,
       "cliCommandFailed"},
      {"one account", "2.23.0", statusText("auth-status-2.23.txt"), "stderr", 0,
       "logins=octocat active=octocat"},
      {"its token refused", "2.23.0", statusText("auth-status-2.23-invalid-token.txt"), "stderr", 1,
       "logins= active="},
      {"its login not found", "2.23.0", statusText("auth-status-2.23-api-failed.txt"), "stderr", 1,
       "logins= active="},
      {"not signed in", "2.23.0",
       "You are not logged into any GitHub hosts. Run gh auth login to authenticate.\n", "stderr",
       1, "logins= active="},
      {"another host only", "2.23.0",
       "Hostname \"github.localhost\" not found among authenticated GitHub hosts\n", "stderr", 1,
       "logins= active="},
      {"a login outside the syntax", "2.23.0", colourLogin, "stderr", 0, "responseInvalid"},
  };
  for (const auto& c : cases) {
    writeFixture({{"version", c.version},
                  {"statusText", c.text},
                  {"statusStream", c.stream},
                  {"statusExit", c.exit}});
    GitHubAccountChoices choices;
    auto outcome = outcomeOf([&] { choices = await(cli().accounts()); });
    if (outcome == "ok") outcome = listed(choices);
    EXPECT_EQ(outcome, c.expected) << c.name;
  }
}

TEST_F(SystemGHCLITest, CapabilitiesAreLearnedOncePerExecutableAndModificationTime) {
  TempDirectory bin;
  auto executable = bin.write("gh", TempDirectory::read(testing::harnessPath("bin/gh")));
  ::chmod(executable.c_str(), 0755);
  auto setModified = [&](time_t seconds) {
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, executable.c_str(), times, 0), 0);
  };
  setModified(1700000000);
  auto fixture = boost::json::parse(R"({"version": "2.81.0", "hosts": {"github.localhost": [
      {"login": "octocat", "active": true, "state": "success", "token": "tok-octo"}]}})")
                     .as_object();
  writeFixture(fixture);
  auto unbound = cli("github.localhost", executable);
  EXPECT_FALSE(unbound.environmentInfo().version.has_value());  // not asked yet
  await(unbound.accounts());
  auto bound = await(unbound.bound("octocat"));
  await(cli("github.localhost", executable).accounts());  // a value of its own asks again
  await(unbound.accounts());
  EXPECT_EQ(versionRuns(), 2);
  EXPECT_EQ(unbound.environmentInfo().version, "2.81.0");

  // The same file turned into an older release: still asked as before until
  // its modification time changes.
  fixture["version"] = "2.23.0";
  fixture["statusText"] = statusText("auth-status-2.23.txt");
  writeFixture(fixture);
  await(unbound.accounts());
  EXPECT_EQ(versionRuns(), 2);
  EXPECT_EQ(commands().back().size(), 8u);
  setModified(1700000001);
  EXPECT_FALSE(unbound.environmentInfo().version.has_value());
  EXPECT_EQ(await(unbound.accounts()).active, "octocat");
  EXPECT_EQ(versionRuns(), 3);
  EXPECT_EQ(commands().back(),
            (std::vector<std::string>{"auth", "status", "--hostname", "github.localhost"}));
  await(unbound.bound("octocat"));  // the bound copy shares what was learned
  EXPECT_EQ(versionRuns(), 3);
  EXPECT_EQ(unbound.environmentInfo().version, "2.23.0");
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
  EXPECT_EQ(invocations().size(), 2u);  // only the version and the token request ran
}

TEST_F(SystemGHCLITest, TokenReachesOnlyAPIChildrenUnderTheHostsVariables) {
  struct Case {
    const char* host;
    std::vector<std::string> variables;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"github.localhost", {"GH_TOKEN"}, {"GH_ENTERPRISE_TOKEN"}},
      {"ghe.example.org", {"GH_ENTERPRISE_TOKEN"}, {"GH_TOKEN"}},
      {"octo.ghe.com", {"GH_TOKEN", "GH_ENTERPRISE_TOKEN"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    std::filesystem::remove(config_.file("zarvopr-test-invocations.jsonl"));
    boost::json::object fixture;
    fixture["hosts"].emplace_object()[c.host] = boost::json::parse(
        R"([{"login": "alice", "active": true, "state": "success", "token": "tok-alice"}])");
    writeFixture(fixture);
    auto bound = await(cli(c.host).bound("alice"));
    await(bound->run({"api", "--version"}, std::nullopt));
    auto runs = invocations();
    ASSERT_EQ(runs.size(), 3u);  // version, token, api
    for (const auto& run : runs) {
      const auto& env = run.at("env").as_object();
      bool api = run.at("argv").as_array().at(1) == "api";
      for (const auto& variable : c.variables) {
        EXPECT_EQ(env.contains(variable), api) << variable;
        if (api) {
          EXPECT_EQ(env.at(variable), "tok-alice");
        }
      }
      for (const auto& variable : c.absent) EXPECT_FALSE(env.contains(variable)) << variable;
      for (const auto& arg : run.at("argv").as_array()) EXPECT_NE(arg, "tok-alice");
    }
  }
}

TEST_F(SystemGHCLITest, EnvironmentInfoReportsWhatWasFound) {
  auto info = cli().environmentInfo();
  EXPECT_EQ(info.executablePath, testing::harnessPath("bin/gh"));
  EXPECT_EQ(info.configDirectory, config_.path().string());
  EXPECT_EQ(info.githubHost, "github.localhost");
  EXPECT_FALSE(info.configurationPresent);
  config_.write("hosts.yml", "github.localhost: {}\n");
  EXPECT_TRUE(cli().environmentInfo().configurationPresent);

  struct Case {
    boost::json::object fixture;
    std::optional<std::string> version;
    std::optional<std::string> oldestWorking;
  };
  const Case cases[] = {
      {{{"version", "2.45.0"}}, "2.45.0", std::nullopt},
      {{{"version", "2.16.1"}}, "2.16.1", "2.17.0"},
      {{{"versionOutput", "GitHub CLI, some release\n"}}, std::nullopt, "2.17.0"},
  };
  for (const auto& c : cases) {
    writeFixture(c.fixture);
    auto unbound = cli();
    outcomeOf([&] { await(unbound.accounts()); });
    EXPECT_EQ(unbound.environmentInfo().version, c.version);
    EXPECT_EQ(unbound.environmentInfo().oldestWorkingVersion, c.oldestWorking);
  }
}

TEST_F(SystemGHCLITest, MissingExecutableIsNotDispatched) {
  SystemGHCLI::Settings settings;
  settings.inherited = {{"PATH", config_.path().string()}};
  settings.fixedCandidates = {};
  SystemGHCLI missing(std::move(settings));
  EXPECT_EQ(missing.resolvedExecutable(), std::nullopt);
  EXPECT_EQ(outcomeOf([&] { await(missing.run({"api"}, std::nullopt)); }),
            "cliMissing/notDispatched");
  EXPECT_EQ(outcomeOf([&] { await(missing.accounts()); }), "cliMissing/notDispatched");
  EXPECT_FALSE(missing.environmentInfo().executablePath.has_value());
}

}  // namespace
}  // namespace zarvopr
