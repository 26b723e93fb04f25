#include "wire/Timestamp.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zarvopr {
namespace {

struct ParseCase {
  const char* text;
  std::optional<double> reference;  // seconds since 2001, or refused
};

TEST(Timestamp, ParsesInternetDateTimes) {
  const ParseCase cases[] = {
      {"2001-01-01T00:00:00Z", 0.0},
      {"2001-01-01T00:00:01Z", 1.0},
      {"2000-12-31T23:59:59Z", -1.0},
      {"1970-01-01T00:00:00Z", -978307200.0},
      {"2024-02-29T10:00:00Z", 730893600.0},
      {"2024-02-29T12:00:00+02:00", 730893600.0},
      {"2024-02-29T05:30:00-04:30", 730893600.0},
      {"2024-02-29T10:00:00.5Z", 730893600.5},
      {"2024-02-29T12:00:00.123456789+02:00", 730893600.123456789},
      {"2024-02-30T10:00:00Z", 730980000.0},  // rolls over to March 1
      {"2024-13-01T00:00:00Z", 757382400.0},  // rolls over to January next year
      {"2024-01-01T24:00:00Z", 725846400.0},  // rolls over to the next day
      {"", std::nullopt},
      {"2024-02-29", std::nullopt},
      {"2024-02-29T10:00:00", std::nullopt},
      {"2024-02-29 10:00:00Z", std::nullopt},
      {"2024-02-29t10:00:00z", std::nullopt},
      {"24-02-29T10:00:00Z", std::nullopt},
      {"2024-2-29T10:00:00Z", std::nullopt},
      {"2024-02-29T10:00:00+0200", std::nullopt},
      {"2024-02-29T10:00:00+02", std::nullopt},
      {"2024-02-29T10:00:00.Z", std::nullopt},
      {"2024-02-29T10:00:00.1234567890Z", std::nullopt},
      {"2024-02-29T10:00:00Z ", std::nullopt},
      {" 2024-02-29T10:00:00Z", std::nullopt},
      {"2024-02-29T10:00:00+24:00", std::nullopt},
      {"2024-02-29T10:00:00+02:60", std::nullopt},
      {"2024-0x-29T10:00:00Z", std::nullopt},
      {"not a date at all", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto date = parseTimestamp(c.text);
    ASSERT_EQ(date.has_value(), c.reference.has_value());
    if (date) {
      EXPECT_NEAR(date->referenceSeconds(), *c.reference, 1e-6);
    }
  }
}

TEST(Timestamp, FractionalModeIsExclusive) {
  EXPECT_FALSE(parseInternetDateTime("2024-02-29T10:00:00.5Z", false));
  EXPECT_FALSE(parseInternetDateTime("2024-02-29T10:00:00Z", true));
  EXPECT_TRUE(parseInternetDateTime("2024-02-29T10:00:00.5Z", true));
  EXPECT_TRUE(parseInternetDateTime("2024-02-29T10:00:00Z", false));
}

TEST(Timestamp, FormattingRevealsRollOver) {
  auto rolled = parseTimestamp("2024-02-30T10:00:00Z");
  ASSERT_TRUE(rolled);
  EXPECT_EQ(formatTimestamp(*rolled), "2024-03-01T10:00:00");
  auto exact = parseTimestamp("2024-02-29T10:00:00Z");
  ASSERT_TRUE(exact);
  EXPECT_EQ(formatTimestamp(*exact), "2024-02-29T10:00:00");
  EXPECT_EQ(formatTimestamp(*exact, 2 * 3600), "2024-02-29T12:00:00");
  EXPECT_EQ(formatTimestamp(*exact, -11 * 3600), "2024-02-28T23:00:00");
}

TEST(Timestamp, FormatsFarDatesAndTruncatesFractions) {
  EXPECT_EQ(formatTimestamp(Date::fromReferenceSeconds(-0.5)), "2000-12-31T23:59:59");
  EXPECT_EQ(formatTimestamp(Date::fromReferenceSeconds(59.999)), "2001-01-01T00:00:59");
  EXPECT_EQ(formatTimestamp(Date::distantFuture()), "4001-01-01T00:00:00");
  EXPECT_EQ(formatCalendarDate(Date::fromReferenceSeconds(730893600)), "2024-02-29");
  EXPECT_EQ(formatTimestamp(Date::fromReferenceSeconds(NAN)), "2001-01-01T00:00:00");
}

TEST(Timestamp, RoundTripsAcrossCenturies) {
  for (const char* text : {"1600-02-29T00:00:00", "1900-03-01T00:00:00", "2000-02-29T23:59:59",
                           "2100-02-28T12:00:00", "2400-12-31T23:59:59", "0001-01-01T00:00:00"}) {
    auto date = parseTimestamp(std::string(text) + "Z");
    ASSERT_TRUE(date) << text;
    EXPECT_EQ(formatTimestamp(*date), text);
  }
}

}  // namespace
}  // namespace zarvopr
