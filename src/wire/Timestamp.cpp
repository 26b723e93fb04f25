#include "wire/Timestamp.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace zarvopr {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Days from 1970-01-01 to 2001-01-01.
constexpr int64_t kReferenceEpochDays = 11323;

int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Proleptic Gregorian day number relative to 1970-01-01, for any month value:
// months outside 1...12 carry into the year first.
int64_t daysFromCivil(int64_t year, int64_t month, int64_t day) {
  year += floorDiv(month - 1, 12);
  month = month - 1 - 12 * floorDiv(month - 1, 12) + 1;
  year -= month <= 2;
  const int64_t era = floorDiv(year, 400);
  const int64_t yearOfEra = year - era * 400;
  const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

struct Civil {
  int64_t year;
  int month;
  int day;
};

Civil civilFromDays(int64_t days) {
  days += 719468;
  const int64_t era = floorDiv(days, 146097);
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return {yearOfEra + era * 400 + (month <= 2), month, day};
}

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  bool digits(size_t count, int64_t& value) {
    if (text_.size() - pos_ < count) return false;
    value = 0;
    for (size_t i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    return true;
  }

  bool literal(char expected) {
    if (pos_ >= text_.size() || text_[pos_] != expected) return false;
    ++pos_;
    return true;
  }

  bool peek(char expected) const { return pos_ < text_.size() && text_[pos_] == expected; }
  bool atEnd() const { return pos_ == text_.size(); }

  // One to nine digits after the point, as a fraction of a second.
  bool fraction(double& value) {
    size_t count = 0;
    int64_t numerator = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      if (++count > 9) return false;
      numerator = numerator * 10 + (text_[pos_++] - '0');
    }
    if (count == 0) return false;
    value = static_cast<double>(numerator) / std::pow(10.0, static_cast<double>(count));
    return true;
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

// "Z" or ±HH:MM, as seconds east of UTC.
std::optional<int64_t> parseZone(Cursor& cursor) {
  if (cursor.literal('Z')) return 0;
  int64_t sign = 1;
  if (cursor.literal('-')) {
    sign = -1;
  } else if (!cursor.literal('+')) {
    return std::nullopt;
  }
  int64_t hours = 0;
  int64_t minutes = 0;
  if (!cursor.digits(2, hours) || !cursor.literal(':') || !cursor.digits(2, minutes)) {
    return std::nullopt;
  }
  if (hours > 23 || minutes > 59) return std::nullopt;
  return sign * (hours * 3600 + minutes * 60);
}

}  // namespace

std::optional<Date> parseInternetDateTime(std::string_view text, bool fractional) {
  Cursor cursor(text);
  int64_t year, month, day, hour, minute, second;
  if (!cursor.digits(4, year) || !cursor.literal('-') || !cursor.digits(2, month) ||
      !cursor.literal('-') || !cursor.digits(2, day) || !cursor.literal('T') ||
      !cursor.digits(2, hour) || !cursor.literal(':') || !cursor.digits(2, minute) ||
      !cursor.literal(':') || !cursor.digits(2, second)) {
    return std::nullopt;
  }
  double fraction = 0;
  if (fractional) {
    if (!cursor.literal('.') || !cursor.fraction(fraction)) return std::nullopt;
  } else if (cursor.peek('.')) {
    return std::nullopt;
  }
  auto zone = parseZone(cursor);
  if (!zone || !cursor.atEnd()) return std::nullopt;

  const int64_t days = daysFromCivil(year, month, day) - kReferenceEpochDays;
  const int64_t seconds = days * kSecondsPerDay + hour * 3600 + minute * 60 + second - *zone;
  return Date::fromReferenceSeconds(static_cast<double>(seconds) + fraction);
}

std::optional<Date> parseTimestamp(std::string_view text) {
  if (auto date = parseInternetDateTime(text, false)) return date;
  return parseInternetDateTime(text, true);
}

std::string formatTimestamp(Date date, int offsetSeconds) {
  // Clamped so that a corrupt date can never overflow the integer arithmetic.
  const double seconds = std::isfinite(date.referenceSeconds()) ? date.referenceSeconds() : 0.0;
  const double clamped = std::clamp(seconds, Date::distantPast().referenceSeconds(),
                                    Date::distantFuture().referenceSeconds());
  const auto total = static_cast<int64_t>(std::floor(clamped)) + offsetSeconds;
  const int64_t days = floorDiv(total, kSecondsPerDay);
  const int64_t inDay = total - days * kSecondsPerDay;
  const Civil civil = civilFromDays(days + kReferenceEpochDays);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02d-%02dT%02d:%02d:%02d",
                static_cast<long long>(civil.year), civil.month, civil.day,
                static_cast<int>(inDay / 3600), static_cast<int>(inDay / 60 % 60),
                static_cast<int>(inDay % 60));
  return buffer;
}

std::string formatCalendarDate(Date date) { return formatTimestamp(date).substr(0, 10); }

}  // namespace zarvopr
