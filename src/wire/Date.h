#pragma once

#include <compare>

namespace zarvopr {

// An instant, kept as seconds since 2001-01-01T00:00:00Z: the unit every date
// of the wire and of the files on disk is written in.
class Date {
 public:
  static constexpr double kUnixOffset = 978307200.0;  // 1970 → 2001

  constexpr Date() = default;
  static constexpr Date fromReferenceSeconds(double seconds) { return Date(seconds); }
  static constexpr Date fromUnixSeconds(double seconds) { return Date(seconds - kUnixOffset); }
  // The far ends used as "never" and "always": years 1 and 4001.
  static constexpr Date distantPast() { return Date(-63114076800.0); }
  static constexpr Date distantFuture() { return Date(63113904000.0); }

  constexpr double referenceSeconds() const { return seconds_; }
  constexpr double unixSeconds() const { return seconds_ + kUnixOffset; }

  constexpr Date operator+(double seconds) const { return Date(seconds_ + seconds); }
  constexpr Date operator-(double seconds) const { return Date(seconds_ - seconds); }
  constexpr double operator-(Date other) const { return seconds_ - other.seconds_; }
  constexpr auto operator<=>(const Date&) const = default;

 private:
  constexpr explicit Date(double seconds) : seconds_(seconds) {}
  double seconds_ = 0;
};

inline constexpr Date later(Date a, Date b) { return a < b ? b : a; }
inline constexpr Date earlier(Date a, Date b) { return a < b ? a : b; }

}  // namespace zarvopr
