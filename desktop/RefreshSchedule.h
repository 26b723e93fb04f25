#pragma once

#include <chrono>

namespace zarvopr::desktop {

// When the app may load the inbox. The broker refuses a load within 10 s of
// the previous one (refreshTooSoon) and inside a rate-limit window (a
// throttle record): the app never asks inside either, and refreshes on its
// own every few minutes while someone can see the result. Times are on the
// steady clock and passed in, so the rules are tested without waiting.
class RefreshSchedule {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;

  // The broker's spacing, and a margin for the time a call takes to reach it.
  static constexpr std::chrono::milliseconds kSpacing{10500};
  static constexpr std::chrono::minutes kInterval{4};

  enum class Hold { none, spacing, throttle };
  struct Next {
    Hold hold = Hold::none;
    TimePoint at;
  };

  // A load went out at `now`: the next one waits a full spacing.
  void loadSent(TimePoint now);
  // The broker answered refreshTooSoon: another client loaded moments ago.
  void tooSoon(TimePoint now);
  // A rate limit: nothing goes out before `until`.
  void throttled(TimePoint until);
  // The broker lifted its spacing (another account, other repositories, a
  // broker that just started); a rate limit stays.
  void spacingLifted();

  // When the next load may go out: `now` itself when nothing holds it.
  Next next(TimePoint now) const;
  // When the next automatic load is due: kInterval after the last load went
  // out, never before next().
  TimePoint automaticDue(TimePoint now) const;

 private:
  TimePoint spacedUntil_{};
  TimePoint throttledUntil_{};
  TimePoint lastLoad_{};
  bool loaded_ = false;
};

}  // namespace zarvopr::desktop
