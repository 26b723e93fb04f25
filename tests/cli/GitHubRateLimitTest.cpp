#include "cli/GitHubRateLimit.h"

#include <gtest/gtest.h>

#include "cli/HTTPDate.h"

namespace zarvopr {
namespace {

constexpr Date kNow = Date::fromUnixSeconds(1700000000);  // Tue, 14 Nov 2023 22:13:20 GMT

TEST(GitHubRateLimitTest, ClosingArithmetic) {
  using Text = std::optional<std::string>;
  struct Case {
    const char* name;
    int status;
    Text retryAfter, remaining, reset;
    std::optional<double> closedBefore;  // seconds after now, when already closed
    std::optional<double> expected;      // seconds after now; absent: still open
  };
  auto resetIn = [](double seconds) { return std::to_string(kNow.unixSeconds() + seconds); };
  const Case cases[] = {
      {"exhausted, reset in 30 s: the floor", 200, {}, "0", resetIn(30), {}, 60},
      {"exhausted, reset in 2 h: the cap", 200, {}, "0", resetIn(7200), {}, 3600},
      {"exhausted, reset in 10 min", 200, {}, "0", resetIn(600), {}, 600},
      {"exhausted, reset unreadable", 200, {}, "0", "soon", {}, 60},
      {"exhausted, reset not finite", 200, {}, "0", "1e400", {}, 60},
      {"\"00\" is not exhausted", 200, {}, "00", resetIn(600), {}, {}},
      {"reset alone does nothing", 200, {}, "5", resetIn(600), {}, {}},
      {"429 without headers", 429, {}, {}, {}, {}, 60},
      {"retry-after seconds", 200, "120", {}, {}, {}, 120},
      {"retry-after fraction", 429, "90.5", {}, {}, {}, 90.5},
      {"retry-after exponent", 429, "1e2", {}, {}, {}, 100},
      {"retry-after zero", 429, "0", {}, {}, {}, 60},
      {"retry-after negative", 429, "-5", {}, {}, {}, 60},
      {"retry-after over the cap", 429, "7200", {}, {}, {}, 3600},
      {"retry-after with leading space", 429, " 120", {}, {}, {}, 60},
      {"retry-after with trailing text", 429, "120s", {}, {}, {}, 60},
      {"retry-after infinite", 429, "inf", {}, {}, {}, 60},
      {"retry-after not a number", 429, "nan", {}, {}, {}, 60},
      {"retry-after HTTP date", 200, "Tue, 14 Nov 2023 22:23:20 GMT", {}, {}, {}, 600},
      {"retry-after HTTP date in the past", 429, "Tue, 14 Nov 2023 20:00:00 GMT", {}, {}, {}, 60},
      {"retry-after impossible date", 429, "Tue, 31 Nov 2023 22:23:20 GMT", {}, {}, {}, 60},
      {"retry-after other zone", 429, "Tue, 14 Nov 2023 22:23:20 PST", {}, {}, {}, 60},
      {"retry-after with exhausted reset later", 429, "120", "0", resetIn(900), {}, 900},
      {"403 with quota left", 403, {}, "1", {}, {}, {}},
      {"403 with retry-after", 403, "120", "1", {}, {}, 120},
      {"never shortens a closing", 429, {}, {}, {}, 1000, 1000},
      {"extends a shorter closing", 429, "300", {}, {}, 100, 300},
  };
  for (const auto& c : cases) {
    GitHubRateLimit gate;
    if (c.closedBefore) gate.notBefore = kNow + *c.closedBefore;
    gate.record(c.status, c.retryAfter, c.remaining, c.reset, kNow);
    if (c.expected) {
      EXPECT_DOUBLE_EQ(gate.notBefore - kNow, *c.expected) << c.name;
      EXPECT_FALSE(gate.isOpen(kNow + *c.expected - 0.5)) << c.name;
      EXPECT_TRUE(gate.isOpen(kNow + *c.expected)) << c.name;
    } else {
      EXPECT_EQ(gate.notBefore, Date::distantPast()) << c.name;
    }
  }
}

TEST(HTTPDateTest, ParsesOnlyTheFixedEnglishForm) {
  EXPECT_EQ(parseHTTPDate("Thu, 29 Feb 2024 12:33:20 GMT"), Date::fromUnixSeconds(1709210000));
  EXPECT_EQ(parseHTTPDate("Thu, 01 Jan 1970 00:00:00 UTC"), Date::fromUnixSeconds(0));
  for (const char* text : {"Thu, 29 Feb 2023 12:33:20 GMT", "Thu, 29 Feb 2024 24:00:00 GMT",
                           "Thu 29 Feb 2024 12:33:20 GMT", "Thu, 29 Feb 2024 12:33:20",
                           "Thu, 29 Feb 2024 12:33:20 GMT ", "Xyz, 29 Feb 2024 12:33:20 GMT",
                           "Thu, 29 feb 2024 12:33:20 GMT", "2024-02-29T12:33:20Z", ""}) {
    EXPECT_EQ(parseHTTPDate(text), std::nullopt) << text;
  }
}

}  // namespace
}  // namespace zarvopr
