// When the inbox may load (the broker's spacing and rate limits, the
// automatic refresh) and which review requests are new.

#include <QTest>

#include "ModelTests.h"
#include "RefreshSchedule.h"
#include "RequestWatch.h"

namespace zarvopr::desktop::testing {

using namespace std::chrono_literals;
using Hold = RefreshSchedule::Hold;

const RefreshSchedule::TimePoint kStart = RefreshSchedule::Clock::time_point(1000s);

InboxContent pageOf(std::initializer_list<std::pair<int, bool>> pulls) {
  InboxContent content;
  content.sections.push_back({client::InboxSection::reviewRequested, {}});
  for (auto [number, requested] : pulls) {
    InboxItem item;
    item.key = {"o/r", number};
    item.row.requested = requested;
    content.sections.back().items.push_back(item);
  }
  return content;
}

QList<qint64> numbers(const std::vector<const InboxItem*>& items) {
  QList<qint64> out;
  for (const auto* item : items) out << item->key.number;
  return out;
}

class RefreshRulesTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void nothingHoldsTheFirstLoad() {
    RefreshSchedule schedule;
    auto next = schedule.next(kStart);
    QCOMPARE(next.hold, Hold::none);
    QVERIFY(next.at == kStart);
    QVERIFY(schedule.automaticDue(kStart) == kStart);
  }

  void aLoadHoldsTheNextForTheBrokersSpacing() {
    RefreshSchedule schedule;
    schedule.loadSent(kStart);
    QCOMPARE(schedule.next(kStart + 9s).hold, Hold::spacing);
    // Never inside the broker's 10 s, even counting the trip to it.
    QVERIFY(schedule.next(kStart + 9s).at >= kStart + 10s);
    QCOMPARE(schedule.next(kStart + 11s).hold, Hold::none);
    QVERIFY(schedule.automaticDue(kStart + 11s) == kStart + RefreshSchedule::kInterval);
  }

  void anotherClientsLoadHoldsItToo() {
    RefreshSchedule schedule;
    schedule.tooSoon(kStart);
    QCOMPARE(schedule.next(kStart + 1s).hold, Hold::spacing);
    QCOMPARE(schedule.next(kStart + 11s).hold, Hold::none);
  }

  void aRateLimitOutlastsSpacingAndItsLifting() {
    RefreshSchedule schedule;
    schedule.loadSent(kStart);
    schedule.throttled(kStart + 120s);
    schedule.spacingLifted();
    auto next = schedule.next(kStart + 30s);
    QCOMPARE(next.hold, Hold::throttle);
    QVERIFY(next.at == kStart + 120s);
    // The automatic refresh waits for the window to end as well.
    schedule.throttled(kStart + RefreshSchedule::kInterval + 60s);
    QVERIFY(schedule.automaticDue(kStart + 30s) == kStart + RefreshSchedule::kInterval + 60s);
    QCOMPARE(schedule.next(kStart + RefreshSchedule::kInterval + 61s).hold, Hold::none);
  }

  void liftedSpacingLetsTheNextLoadGoAtOnce() {
    RefreshSchedule schedule;
    schedule.loadSent(kStart);
    schedule.spacingLifted();
    QCOMPARE(schedule.next(kStart + 1s).hold, Hold::none);
  }

  void onlyNewRequestsAreAnnounced() {
    RequestWatch watch;
    QVERIFY(watch.update(pageOf({{1, true}, {2, true}})).empty());
    QCOMPARE(numbers(watch.update(pageOf({{1, true}, {2, true}, {3, true}, {4, false}}))),
             QList<qint64>({3}));
    QVERIFY(watch.update(pageOf({{1, true}, {3, true}})).empty());
    // A request that went away and came back is new again.
    QCOMPARE(numbers(watch.update(pageOf({{1, true}, {2, true}, {3, true}}))), QList<qint64>({2}));
    watch.reset();
    QVERIFY(watch.update(pageOf({{5, true}})).empty());
  }
};

ZARVOPR_DESKTOP_TEST(RefreshRulesTest);

}  // namespace zarvopr::desktop::testing

#include "RefreshRulesTest.moc"
