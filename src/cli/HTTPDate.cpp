#include "cli/HTTPDate.h"

#include <locale.h>
#include <array>
#include <cctype>
#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <string>

namespace zarvopr {
namespace {

constexpr std::array<std::string_view, 7> kWeekdays = {"Mon", "Tue", "Wed", "Thu",
                                                       "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool literal(std::string_view expected) {
    if (!text_.substr(pos_).starts_with(expected)) return false;
    pos_ += expected.size();
    return true;
  }
  // `min` to `max` decimal digits.
  std::optional<int> number(size_t min, size_t max) {
    size_t start = pos_;
    int value = 0;
    while (pos_ < text_.size() && pos_ - start < max && std::isdigit(uint8_t(text_[pos_]))) {
      value = value * 10 + (text_[pos_++] - '0');
    }
    if (pos_ - start < min) return std::nullopt;
    return value;
  }
  template <size_t N>
  std::optional<int> name(const std::array<std::string_view, N>& names) {
    for (size_t i = 0; i < N; ++i) {
      if (literal(names[i])) return int(i);
    }
    return std::nullopt;
  }
  bool atEnd() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

bool isLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int year, int month) {
  constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeap(year) ? 29 : days[month - 1];
}

// Days since 1970-01-01 of a proleptic Gregorian date.
long daysFromCivil(int year, int month, int day) {
  year -= month <= 2;
  long era = (year >= 0 ? year : year - 399) / 400;
  long yoe = year - era * 400;
  long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

std::optional<Date> parseHTTPDate(std::string_view text) {
  Scanner scan(text);
  if (!scan.name(kWeekdays) || !scan.literal(", ")) return std::nullopt;
  auto day = scan.number(1, 2);
  if (!day || !scan.literal(" ")) return std::nullopt;
  auto month = scan.name(kMonths);
  if (!month || !scan.literal(" ")) return std::nullopt;
  auto year = scan.number(4, 4);
  if (!year || !scan.literal(" ")) return std::nullopt;
  auto hour = scan.number(2, 2);
  if (!hour || !scan.literal(":")) return std::nullopt;
  auto minute = scan.number(2, 2);
  if (!minute || !scan.literal(":")) return std::nullopt;
  auto second = scan.number(2, 2);
  if (!second || !scan.literal(" ")) return std::nullopt;
  if (!(scan.literal("GMT") || scan.literal("UTC")) || !scan.atEnd()) return std::nullopt;
  int monthNumber = *month + 1;
  if (*day < 1 || *day > daysInMonth(*year, monthNumber) || *hour > 23 || *minute > 59 ||
      *second > 59) {
    return std::nullopt;
  }
  double seconds = double(daysFromCivil(*year, monthNumber, *day)) * 86400.0 + *hour * 3600.0 +
                   *minute * 60.0 + *second;
  return Date::fromUnixSeconds(seconds);
}

std::optional<double> parseWholeDouble(std::string_view text) {
  if (text.empty() || std::isspace(uint8_t(text.front()))) return std::nullopt;
  // A C locale of our own keeps the decimal point a "." whatever the process
  // locale says.
  static locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
  std::string copy(text);
  char* end = nullptr;
  double value = strtod_l(copy.c_str(), &end, cLocale);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  return value;
}

}  // namespace zarvopr
