#include "cli/GHCapabilities.h"

#include <gtest/gtest.h>

namespace zarvopr {
namespace {

using Accounts = GHCapabilities::Accounts;

TEST(GHVersionTest, ReleaseNumbersAndTheirOrder) {
  struct Case {
    const char* text;
    std::optional<GHVersion> expected;
  };
  const Case cases[] = {
      {"2.23.0", GHVersion{2, 23, 0}},
      {"2.40.1", GHVersion{2, 40, 1}},
      {"10.0.12", GHVersion{10, 0, 12}},
      {"2.81.0-rc.1", GHVersion{2, 81, 0}},
      {"2.81.0+build", GHVersion{2, 81, 0}},
      {"DEV", std::nullopt},
      {"2.23", std::nullopt},
      {"2.23.0.1", std::nullopt},
      {"v2.23.0", std::nullopt},
      {"2..0", std::nullopt},
      {"2.1234567.0", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(GHVersion::parse(c.text), c.expected) << c.text;
  EXPECT_LT((GHVersion{2, 9, 0}), (GHVersion{2, 10, 0}));
  EXPECT_LT((GHVersion{2, 39, 9}), GHCapabilities::kSeveralAccounts);
  EXPECT_EQ(GHCapabilities::kOldestWorking.text(), "2.17.0");
}

TEST(GHCapabilitiesTest, TheVersionRunDecidesTheAccountCommands) {
  struct Case {
    std::string output;
    int status;
    std::optional<std::string> announced;
    Accounts accounts;
    bool needsNewer;
  };
  const std::string debian =
      "gh version 2.23.0 (2023-02-27 Debian 2.23.0+dfsg1-1)\n"
      "https://github.com/cli/cli/releases/tag/v2.23.0\n";
  const Case cases[] = {
      {debian, 0, "2.23.0", Accounts::textSingleAccount, false},
      {"gh version 2.16.1 (2022-09-29)\n", 0, "2.16.1", Accounts::textSingleAccount, true},
      {"gh version 2.17.0 (2022-10-06)\n", 0, "2.17.0", Accounts::textSingleAccount, false},
      {"gh version 2.39.2 (2023-11-14)\n", 0, "2.39.2", Accounts::textSingleAccount, false},
      {"gh version 2.40.0 (2023-12-07)\n", 0, "2.40.0", Accounts::textPerAccount, false},
      {"gh version 2.45.0 (2024-03-04 Ubuntu 2.45.0-1ubuntu0.2)\n", 0, "2.45.0",
       Accounts::textPerAccount, false},
      {"gh version 2.80.0 (2025-09-23)\n", 0, "2.80.0", Accounts::textPerAccount, false},
      {"gh version 2.81.0 (2025-10-01)\n", 0, "2.81.0", Accounts::json, false},
      {"gh version 3.0.0\n", 0, "3.0.0", Accounts::json, false},
      // A build from source without release data: asked as the newest.
      {"gh version DEV\n", 0, "DEV", Accounts::json, false},
      {"gh version \x1b[1m2.23.0\n", 0, std::nullopt, Accounts::json, true},
      {"GitHub CLI 2.23.0\n", 0, std::nullopt, Accounts::json, true},
      {debian, 1, std::nullopt, Accounts::json, true},
      {std::string(5000, 'g'), 0, std::nullopt, Accounts::json, true},
  };
  for (const auto& c : cases) {
    auto learned = GHCapabilities::fromVersionRun({c.status, c.output, ""});
    EXPECT_EQ(learned.announced, c.announced) << c.output;
    EXPECT_EQ(learned.accounts, c.accounts) << c.output;
    EXPECT_EQ(learned.needsNewer(), c.needsNewer) << c.output;
  }
}

TEST(GHCapabilitiesTest, CommandsOfEachForm) {
  using Command = std::vector<std::string>;
  GitHubHost host{"ghe.example"};
  GHCapabilities json;
  GHCapabilities perAccount;
  perAccount.accounts = Accounts::textPerAccount;
  GHCapabilities single;
  single.accounts = Accounts::textSingleAccount;

  EXPECT_EQ(json.listingCommand(host),
            (Command{"auth", "status", "--hostname", "ghe.example", "--json", "hosts", "--jq",
                     R"(.hosts["ghe.example"] // [] | map({login, active, state}))"}));
  for (const auto* text : {&perAccount, &single}) {
    EXPECT_EQ(text->listingCommand(host), (Command{"auth", "status", "--hostname", "ghe.example"}));
  }
  for (const auto* named : {&json, &perAccount}) {
    EXPECT_EQ(named->tokenCommand(host, "alice"),
              (Command{"auth", "token", "--hostname", "ghe.example", "--user", "alice"}));
  }
  EXPECT_EQ(single.tokenCommand(host, "alice"),
            (Command{"auth", "token", "--hostname", "ghe.example"}));
  EXPECT_EQ(perAccount.textForm(), GHAuthStatusText::Form::accountPerEntry);
  EXPECT_EQ(single.textForm(), GHAuthStatusText::Form::singleAccount);
}

}  // namespace
}  // namespace zarvopr
