#include "cli/GHAuthStatusText.h"

#include <gtest/gtest.h>

#include "CLITestSupport.h"

namespace zarvopr {
namespace {

using Form = GHAuthStatusText::Form;

using testing::listingFixture;

// "login:active:state" of each entry, or "not of the form".
std::string described(const std::string& text, Form form, bool succeeded = true,
                      const std::string& host = "github.com") {
  auto entries = GHAuthStatusText::entries(text, host, form, succeeded);
  if (!entries) return "not of the form";
  std::string out;
  for (const auto& entry : *entries) {
    if (!out.empty()) out += " ";
    out += entry.login + ":" + (entry.active ? "active" : "-") + ":" + entry.state;
  }
  return out;
}

TEST(GHAuthStatusTextTest, EachReleaseLineReadsAsGhWroteIt) {
  struct Case {
    const char* fixture;
    Form form;
    bool succeeded;
    std::string expected;
  };
  const Case cases[] = {
      {"auth-status-2.17.txt", Form::singleAccount, true, "octocat:active:success"},
      {"auth-status-2.23.txt", Form::singleAccount, true, "octocat:active:success"},
      // A failed account lists nothing, whatever gh printed for its login.
      {"auth-status-2.23-invalid-token.txt", Form::singleAccount, false, ""},
      {"auth-status-2.23-api-failed.txt", Form::singleAccount, false, ""},
      {"auth-status-2.23.txt", Form::singleAccount, false, ""},
      {"auth-status-2.40.txt", Form::accountPerEntry, true,
       "octocat:active:success hubot:-:success monalisa:-:error"},
      {"auth-status-2.45-stderr.txt", Form::accountPerEntry, false,
       "octocat:active:success hubot:-:timeout"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(described(listingFixture(c.fixture), c.form, c.succeeded), c.expected) << c.fixture;
  }
}

TEST(GHAuthStatusTextTest, AnythingElseIsNotOfTheForm) {
  const std::string single = listingFixture("auth-status-2.23.txt");
  const std::string several = listingFixture("auth-status-2.40.txt");
  auto replaced = [](std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
  };
  struct Case {
    const char* name;
    std::string text;
    Form form;
    bool succeeded;
  };
  const Case cases[] = {
      {"empty", "", Form::singleAccount, true},
      {"another host's heading", single, Form::singleAccount, true},
      {"the other form", single, Form::accountPerEntry, true},
      {"the other form, reversed", several, Form::singleAccount, true},
      {"no logged-in line on success", listingFixture("auth-status-2.23-invalid-token.txt"),
       Form::singleAccount, true},
      {"empty login on success", listingFixture("auth-status-2.23-api-failed.txt"),
       Form::singleAccount, true},
      {"two logged-in lines", single + "  \u2713 Logged in to github.com as hubot (keyring)\n",
       Form::singleAccount, true},
      {"unknown line", single + "Logged in elsewhere\n", Form::singleAccount, true},
      {"login with a space", replaced(single, "octocat (", "octo cat ("), Form::singleAccount,
       true},
      {"no source", replaced(single, " (/home/u/.config/gh/hosts.yml)", ""), Form::singleAccount,
       true},
      {"carriage returns", replaced(several, "true\n", "true\r\n"), Form::accountPerEntry, true},
      {"heading without its active line",
       replaced(several, "  - Active account: false\n  - The token", "  - The token"),
       Form::accountPerEntry, true},
      {"active line with another word", replaced(several, "Active account: true", "Active: yes"),
       Form::accountPerEntry, true},
      {"detail before any heading", "github.com\n  - Active account: true\n", Form::accountPerEntry,
       true},
      {"heading only", "github.com\n", Form::accountPerEntry, true},
      {"entry of another host",
       replaced(several, "to github.com account hubot", "to github.example account hubot"),
       Form::accountPerEntry, true},
  };
  for (const auto& c : cases) {
    std::string host =
        std::string(c.name) == "another host's heading" ? "ghe.example" : "github.com";
    EXPECT_EQ(described(c.text, c.form, c.succeeded, host), "not of the form") << c.name;
  }
}

TEST(GHAuthStatusTextTest, SignedOutMessagesOfEachRelease) {
  struct Case {
    std::string text;
    bool signedOut;
  };
  const Case cases[] = {
      {"You are not logged into any GitHub hosts. Run gh auth login to authenticate.\n", true},
      {"You are not logged into any GitHub hosts. To log in, run: gh auth login\n", true},
      {"Hostname \"github.com\" not found among authenticated GitHub hosts\n", true},
      {"You are not logged into any accounts on github.com\n", true},
      {"You are not logged into any accounts on ghe.example\n", false},
      {"unknown flag: --json\n", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GHAuthStatusText::saysSignedOut(c.text, "github.com"), c.signedOut) << c.text;
  }
}

}  // namespace
}  // namespace zarvopr
