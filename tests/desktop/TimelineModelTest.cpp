// The timeline model: every one of the sixteen event kinds in words, the
// recorded timeline of a pull request, and what it shows of text GitHub cut
// short or filled with control characters.

#include <QAbstractItemModelTester>
#include <QTest>

#include "BrokerRecords.h"
#include "ModelTests.h"
#include "TimelineModel.h"

namespace zarvopr::desktop::testing {

using Kind = PullDetail::Event::Kind;

PullDetail recorded(const QString& name) {
  QByteArray json = fixture(name);
  auto detail = client::records::readPullDetail(std::string_view(json.constData(), json.size()));
  if (!detail) qFatal("not a detail");
  return detail->record;
}

class TimelineModelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void everyKindReadsAsASentence_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("words");
    auto row = [](const char* name, Kind kind, const char* subject, const char* words) {
      QTest::newRow(name) << int(kind) << QString(subject) << QString(words);
    };
    row("opened", Kind::opened, "", "opened this pull request");
    row("comment", Kind::comment, "", "commented");
    row("review", Kind::review, "", "requested changes with 3 code comments");
    row("commit", Kind::commit, "", "pushed 1111111");
    row("review requested", Kind::reviewRequested, "API Reviewers",
        "requested a review from API Reviewers");
    row("request removed", Kind::reviewRequestRemoved, "dependabot[bot]",
        "removed the review request for dependabot[bot]");
    row("ready", Kind::readyForReview, "", "marked this ready for review");
    row("draft", Kind::convertedToDraft, "", "converted this to a draft");
    row("force push", Kind::forcePushed, "", "force-pushed to 1111111");
    row("labeled", Kind::labeled, "bug", "added the label bug");
    row("unlabeled", Kind::unlabeled, "bug", "removed the label bug");
    row("assigned", Kind::assigned, "octocat", "assigned octocat");
    row("merged", Kind::merged, "", "merged this as 1111111");
    row("closed", Kind::closed, "", "closed this");
    row("reopened", Kind::reopened, "", "reopened this");
    row("dismissed", Kind::reviewDismissed, "", "dismissed a review");
  }

  void everyKindReadsAsASentence() {
    QFETCH(int, kind);
    QFETCH(QString, subject);
    QFETCH(QString, words);
    PullDetail::Event event;
    event.kind = static_cast<Kind>(kind);
    event.revision = std::string(40, '1');
    event.reviewState = ViewerReview::State::changesRequested;
    event.codeComments = 3;
    if (!subject.isEmpty()) event.subject = subject.toStdString();
    QCOMPARE(TimelineModel::whatHappened(event), words);
  }

  void recordedTimelineIsShownSafely() {
    PullDetail detail = recorded("detail-own-3.json");
    TimelineModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setEvents(detail.events);
    QCOMPARE(model.rowCount(), int(detail.events.size()));
    QCOMPARE(model.index(0).data(TimelineModel::KindRole).toString(), QString("opened"));
    QString comment = model.index(3).data().toString();
    // gh writes the escape in caret notation; the override arrives raw and
    // must not reorder what follows it.
    QVERIFY2(comment.startsWith("@hubot commented · "), qPrintable(comment));
    QVERIFY2(comment.endsWith(
                 QString("\nLooks good ^[[2J^[[31mred^[[0m %1esrever%1 done").arg(QChar(0xFFFD))),
             qPrintable(comment));
    QVERIFY(model.index(4)
                .data(TimelineModel::HeadlineRole)
                .toString()
                .startsWith("@hubot requested changes with 3 code comments"));
  }

  void cutTextIsMarkedAndSomeoneStandsForNoActor() {
    PullDetail::Event event;
    event.kind = Kind::comment;
    event.text = "first line\nsecond line";
    event.textTruncated = true;
    TimelineModel model;
    model.setEvents({event});
    QCOMPARE(model.index(0).data().toString(),
             QString("Someone commented\nfirst line\nsecond line\n… (cut short: the rest is on "
                     "GitHub)"));
  }
};

ZARVOPR_DESKTOP_TEST(TimelineModelTest);

}  // namespace zarvopr::desktop::testing

#include "TimelineModelTest.moc"
