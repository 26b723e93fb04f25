// The inbox model from recorded broker replies: its contract (Qt's model
// tester), its sections and cells, what it makes of hostile or broken rows,
// and the largest page the broker answers.

#include <QAbstractItemModelTester>
#include <QTest>

#include "InboxModel.h"
#include "InboxPages.h"
#include "MaximalPage.h"
#include "ModelTests.h"

namespace zarvopr::desktop::testing {

const QChar kReplacement(0xFFFD);

InboxContent contentOf(const QByteArray& json) {
  auto content = InboxContent::read(json);
  if (!content) qFatal("not an inbox page");
  return std::move(*content);
}

class InboxModelTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void recordedPageKeepsTheModelContract() {
    InboxModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setContent(contentOf(fixture("inbox.json")));
    model.setContent(contentOf(fixture("inbox.json")));
    model.clear();
    model.setContent(contentOf(fixture("inbox.json")));
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.content().rowCount, size_t(7));
    QCOMPARE(model.reviewRequestCount(), size_t(4));
  }

  void sectionsFollowTheTerminalClientsGrouping() {
    InboxModel model;
    model.setContent(contentOf(fixture("inbox.json")));
    const QStringList sections{"Review requested (4)", "Your pull requests (2)",
                               "Reviewed by you (1)"};
    for (int section = 0; section < sections.size(); ++section) {
      QModelIndex heading = model.index(section, 0);
      QCOMPARE(heading.data().toString(), sections[section]);
      QVERIFY(model.isSection(heading));
      QVERIFY(!(model.flags(heading) & Qt::ItemIsSelectable));
    }
    // The broker's order holds inside a section.
    QModelIndex requested = model.index(0, 0);
    QStringList order;
    for (int row = 0; row < model.rowCount(requested); ++row) {
      order << model.index(row, 0, requested).data().toString();
    }
    QCOMPARE(order, QStringList({"octo-org/api #45", "octo-org/api #42", "octo-org/infra #118",
                                 "octo-org/web #7"}));
  }

  void cellsSayWhatTheRowSays_data() {
    QTest::addColumn<QString>("pull");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("expected");
    const int display = Qt::DisplayRole;
    const int spoken = Qt::AccessibleTextRole;
    QTest::newRow("title") << "octo-org/api#42" << int(InboxModel::TitleColumn) << display
                           << "Retry idempotent requests with jittered back-off";
    QTest::newRow("author") << "octo-org/api#42" << int(InboxModel::AuthorColumn) << display
                            << "@monalisa";
    QTest::newRow("checks") << "octo-org/api#42" << int(InboxModel::ChecksColumn) << display
                            << "✓4";
    QTest::newRow("checks in words")
        << "octo-org/web#7" << int(InboxModel::ChecksColumn) << spoken << "1 failing, 1 pending";
    QTest::newRow("requested") << "octo-org/web#7" << int(InboxModel::ReviewColumn) << display
                               << "requested";
    QTest::newRow("approved with new comments")
        << "octo-org/api#39" << int(InboxModel::ReviewColumn) << display
        << "approved · new comments";
    QTest::newRow("preview") << "octo-org/api#42" << int(InboxModel::PreviewColumn) << display
                             << "Preview deployment";
    QTest::newRow("no preview") << "octo-org/web#7" << int(InboxModel::PreviewColumn) << display
                                << "";
    QTest::newRow("draft") << "octocat/hello-world#4" << int(InboxModel::TitleColumn) << display
                           << "Draft: Add a contributing guide";
    QTest::newRow("age") << "octo-org/api#42" << int(InboxModel::AgeColumn) << display << "3 h";
  }

  void cellsSayWhatTheRowSays() {
    QFETCH(QString, pull);
    QFETCH(int, column);
    QFETCH(int, role);
    QFETCH(QString, expected);
    InboxModel model;
    auto content = contentOf(fixture("inbox.json"));
    QDateTime fetched = content.fetchedAt;
    // Ages against the moment the page was recorded.
    model.setClock([fetched] { return fetched; });
    model.setContent(std::move(content));
    auto hash = pull.indexOf('#');
    PullKey key{pull.left(hash), pull.mid(hash + 1).toLongLong()};
    QModelIndex index = model.indexOf(key, column);
    QVERIFY(index.isValid());
    QCOMPARE(model.item(index)->key, key);
    QCOMPARE(index.data(role).toString(), expected);
  }

  void checkCountsAreByState() {
    InboxModel model;
    model.setContent(contentOf(pages::kManyChecks));
    QModelIndex cell = model.indexOf({"o/r", 1}, InboxModel::ChecksColumn);
    QCOMPARE(cell.data().toString(), QString("✓1 ✗2 •1 ?1"));
    QCOMPARE(cell.data(Qt::AccessibleTextRole).toString(),
             QString("1 passing, 2 failing, 1 pending, 1 without a state"));
    QVERIFY(!cell.data(Qt::DecorationRole).value<QIcon>().isNull());
  }

  void outsideTextReachesNoCellRaw() {
    InboxModel model;
    // A right-to-left override, an escape sequence, a line break and markup
    // in the title; a bidirectional isolate in the author.
    auto content = contentOf(pages::kHostileText);
    model.setContent(std::move(content));
    QString title = model.indexOf({"o/r", 1}, InboxModel::TitleColumn).data().toString();
    QCOMPARE(title, QString("Fix %1gnp.exe%1 <b>now</b> %1[2Jdone").arg(kReplacement));
    QString author = model.indexOf({"o/r", 1}, InboxModel::AuthorColumn).data().toString();
    QCOMPARE(author, QString("@a%1b").arg(kReplacement));
  }

  void rowsThatCannotBeActedOnAreLeftOut_data() {
    QTest::addColumn<QByteArray>("row");
    QTest::newRow("no id") << QByteArray(R"({"repository":"o/r","number":2})");
    QTest::newRow("id not a uuid")
        << QByteArray(R"({"id":"ticket","repository":"o/r","number":2})");
    QTest::newRow("id in braces") << QByteArray(
        R"({"id":"{2ABE008D-154B-46FB-8395-AB200F3AEC23}","repository":"o/r","number":2})");
    QTest::newRow("no number") << QByteArray(
        R"({"id":"2ABE008D-154B-46FB-8395-AB200F3AEC24","repository":"o/r"})");
    QTest::newRow("number as text") << QByteArray(
        R"({"id":"2ABE008D-154B-46FB-8395-AB200F3AEC24","repository":"o/r","number":"2"})");
    QTest::newRow("not an object") << QByteArray("[]");
  }

  void rowsThatCannotBeActedOnAreLeftOut() {
    QFETCH(QByteArray, row);
    QByteArray page = pages::pageWith({});
    page.insert(page.lastIndexOf(']'), "," + row);
    auto content = contentOf(page);
    QCOMPARE(content.rowCount, size_t(1));
    QCOMPARE(content.skipped, size_t(1));
  }

  void anythingButAnInboxPageIsRefused_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("array") << QByteArray("[]");
    QTest::newRow("text") << QByteArray("refreshTooSoon");
    QTest::newRow("cut short") << fixture("inbox.json").left(5000);
  }

  void anythingButAnInboxPageIsRefused() {
    QFETCH(QByteArray, reply);
    QVERIFY(!InboxContent::read(reply));
  }

  void limitTellsWhatWasLeftOut() {
    auto page = [](const QByteArray& limit) {
      QByteArray json = pages::pageWith({});
      json.insert(json.size() - 1, limit);
      return contentOf(json);
    };
    auto none = page({});
    QVERIFY(!none.limited);
    auto unknown = page(R"(,"limit":{})");
    QVERIFY(unknown.limited);
    QVERIFY(!unknown.notLoaded);
    auto counted = page(R"(,"limit":{"notLoaded":120})");
    QVERIFY(counted.limited);
    QCOMPARE(counted.notLoaded, std::optional<qint64>(120));
  }

  void agesAreShort_data() {
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("age");
    QTest::newRow("now") << qint64(59) << "just now";
    QTest::newRow("minutes") << qint64(60 * 59) << "59 min";
    QTest::newRow("hours") << qint64(3600 * 23) << "23 h";
    QTest::newRow("days") << qint64(86400 * 59) << "59 d";
    QTest::newRow("months") << qint64(86400 * 90) << "3 mo";
    QTest::newRow("clock behind") << qint64(-30) << "just now";
  }

  void agesAreShort() {
    QFETCH(qint64, seconds);
    QFETCH(QString, age);
    QDateTime now = QDateTime::fromSecsSinceEpoch(1766000000, Qt::UTC);
    QCOMPARE(InboxModel::age(now.addSecs(-seconds), now), age);
  }

  void theLargestPageIsOneModel() {
    QByteArray page = QByteArray::fromStdString(maximalPage());
    QVERIFY(page.size() > 10 * 1024 * 1024);
    InboxModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setContent(contentOf(page));
    QCOMPARE(model.content().rowCount, size_t(10000));
    QCOMPARE(model.content().skipped, size_t(0));
    QCOMPARE(model.rowCount(), 1);
    QModelIndex section = model.index(0, 0);
    QCOMPARE(model.rowCount(section), 10000);
    for (int row : {0, 4999, 9999}) {
      QModelIndex index = model.index(row, InboxModel::PullColumn, section);
      const InboxItem* item = model.item(index);
      QVERIFY(item);
      QCOMPARE(model.indexOf(item->key), index);
      QCOMPARE(model.parent(index), section);
    }
    QCOMPARE(
        model.indexOf({"octo-org/service-20", 10}, InboxModel::PreviewColumn).data().toString(),
        QString("Preview deployment"));
  }
};

ZARVOPR_DESKTOP_TEST(InboxModelTest);

}  // namespace zarvopr::desktop::testing

#include "InboxModelTest.moc"
