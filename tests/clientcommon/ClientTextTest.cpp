// The client's handling of text from outside: what reaches the terminal and
// how the broker's failures read.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <string>

#include "FailureExplanation.h"
#include "TerminalText.h"

namespace zarvopr::client {
namespace {

TEST(TerminalTextTest, NothingDangerousReachesTheTerminal) {
  struct Case {
    const char* name;
    std::string input;
    std::string line;
  };
  const std::string replacement = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "Fix the build", "Fix the build"},
      {"escape sequence", "red\x1b[31mtext", "red" + replacement + "[31mtext"},
      {"right-to-left override",
       "abc\xE2\x80\xAE"
       "fed",
       "abc" + replacement + "fed"},
      {"isolate", "\xE2\x81\xA6x\xE2\x81\xA9", replacement + "x" + replacement},
      {"invalid byte", "a\xFFz", "a" + replacement + "z"},
      {"line breaks become spaces", "one\r\ntwo\nthree\tfour", "one two three four"},
      {"line separator", "a\xE2\x80\xA8z", "a z"},
      {"joiner kept for emoji", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB",
       "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"},
      {"bell", "\a", replacement},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terminal::singleLine(c.input), c.line);
  }
  EXPECT_EQ(terminal::multiLine("one\r\ntwo\x1b"), "one\ntwo" + replacement);
}

TEST(TerminalTextTest, JsonRecordsKeepTheirMeaningButNothingRaw) {
  struct Case {
    const char* name;
    std::string input;
    std::string escaped;
  };
  const Case cases[] = {
      {"plain text and other scripts untouched",
       "{\"title\":\"Dark mode \xE2\x80\x94 \xE3\x83\x80\"}",
       "{\"title\":\"Dark mode \xE2\x80\x94 \xE3\x83\x80\"}"},
      {"right-to-left override", "[\"a\xE2\x80\xAEz\"]", "[\"a\\u202Ez\"]"},
      {"C1 control",
       "[\"a\xC2\x9B"
       "31m\"]",
       "[\"a\\u009B31m\"]"},
      {"delete", "[\"a\x7Fz\"]", "[\"a\\u007Fz\"]"},
      {"line separator", "[\"a\xE2\x80\xA8z\"]", "[\"a\\u2028z\"]"},
      {"supplementary format character", "[\"\xF3\xA0\x80\x81\"]", "[\"\\uDB40\\uDC01\"]"},
      {"whitespace between tokens stays", "{\n\t\"a\": 1\r\n}", "{\n\t\"a\": 1\r\n}"},
      {"existing escapes stay", "[\"\\u0007\\\"\"]", "[\"\\u0007\\\"\"]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terminal::escapedJson(c.input), c.escaped);
    EXPECT_EQ(boost::json::parse(terminal::escapedJson(c.input)), boost::json::parse(c.input));
  }
  EXPECT_EQ(terminal::escapedJson("[\"a\xFFz\"]"), "[\"a\\uFFFDz\"]");
}

TEST(TerminalTextTest, FitsWithoutSplittingCharacters) {
  struct Case {
    const char* name;
    std::string input;
    size_t columns;
    std::string fitted;
  };
  const std::string family =
      "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // 2 columns
  const std::string accented = "e\xCC\x81";                                        // é, 1 column
  const Case cases[] = {
      {"fits", "short", 5, "short"},
      {"cut", "a longer title", 6, "a lon…"},
      {"combining mark stays with its letter", "caf" + accented + "s", 5, "caf" + accented + "s"},
      {"combining mark never orphaned", "caf" + accented + "s!", 5, "caf" + accented + "…"},
      {"wide characters", "\xE3\x83\x80\xE3\x83\xBC\xE3\x82\xAF", 5, "\xE3\x83\x80\xE3\x83\xBC…"},
      {"emoji sequence is one character", family + family + "x", 4, family + "…"},
      {"nothing left", "abc", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(terminal::fit(c.input, c.columns), c.fitted);
    EXPECT_LE(terminal::width(terminal::fit(c.input, c.columns)), c.columns);
  }
  EXPECT_EQ(terminal::width(family), 2u);
  EXPECT_EQ(terminal::pad("ab", 4), "ab  ");
}

TEST(FailureExplanationTest, EveryWireFormReadsAsOneLine) {
  struct Case {
    std::string wire;
    std::string expected;
  };
  const Case cases[] = {
      {"cliNotAuthenticated", "gh is not signed in: run gh auth login"},
      {"busy", "the broker is busy with another operation: try again in a moment"},
      {R"(ZarvoPR.cli.v1:{"issue":"cliNotAuthenticated","environment":{"executablePath":"/usr/bin/gh","homeDirectory":"/home/u","configDirectory":"/home/u/.config/gh","configurationPresent":true}})",
       "gh is not signed in: run gh auth login (gh /usr/bin/gh, config /home/u/.config/gh)"},
      {R"(ZarvoPR.cli.v1:{"issue":"cliCommandFailed","environment":{"executablePath":"/usr/bin/gh","homeDirectory":"/home/u","configDirectory":"/home/u/.config/gh","configurationPresent":true,"githubHost":"ghe.example","version":"2.16.1","oldestWorkingVersion":"2.17.0"}})",
       "a gh command failed (gh /usr/bin/gh 2.16.1, gh 2.17.0 or later needed, host ghe.example, "
       "config /home/u/.config/gh)"},
      {R"(ZarvoPR.cli.v1:{"issue":"cliMissing","environment":{"homeDirectory":"/h","configDirectory":"/h/gh","configurationPresent":false}})",
       "gh is not installed: install the GitHub CLI (apt install gh) (no gh found, config /h/gh)"},
      {R"(ZarvoPR.connection.v1:{"issue":"githubNotFound","account":"octocat","repository":"o/r","check":"repositoryMetadata"})",
       "cannot follow o/r as octocat (the repository): GitHub did not find it (or the account "
       "may not see it)"},
      {"ZarvoPR.connection.v1:{broken", "the broker could not complete the call"},
      {"ZarvoPR.throttle.v1:[]", "GitHub's rate limit was reached: try again later"},
      {"somethingNew\x1b[2J", "the broker reported: somethingNew\xEF\xBF\xBD[2J"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    EXPECT_EQ(explainFailure(c.wire), c.expected);
  }
  auto throttle = explainFailure(R"(ZarvoPR.throttle.v1:{"resumesAt":800000000.5})");
  EXPECT_TRUE(throttle.starts_with("GitHub's rate limit was reached: try again after "))
      << throttle;
}

}  // namespace
}  // namespace zarvopr::client
