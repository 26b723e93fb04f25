// The window without a broker: what it shows of a page that was cut short,
// of hostile text, and of a bus it cannot reach.

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTest>

#include "BrokerClient.h"
#include "Companion.h"
#include "DetailPane.h"
#include "InboxPages.h"
#include "MainWindow.h"
#include "ModelTests.h"

namespace zarvopr::desktop::testing {

class WindowTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void init() {
    // A connection that never was: every call fails at once.
    broker_ = std::make_unique<BrokerClient>(QDBusConnection(QString()));
    companion_ = std::make_unique<Companion>(broker_.get(), QString());
    window_ = std::make_unique<MainWindow>(companion_.get());
    window_->show();
    QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
  }

  void cleanup() {
    window_.reset();
    companion_.reset();
    broker_.reset();
  }

  void aBusThatIsNotThereIsSaidSo() {
    companion_->start();
    auto* banner = window_->findChild<QLabel*>("problemBanner");
    QVERIFY(QTest::qWaitFor([&] { return banner->isVisible(); }));
    QCOMPARE(banner->text(), QString("Not connected to the session bus."));
  }

  void aPageCutShortSaysHowMuchIsMissing_data() {
    QTest::addColumn<QByteArray>("limit");
    QTest::addColumn<QString>("banner");
    QTest::newRow("counted") << QByteArray(R"(,"limit":{"notLoaded":120})")
                             << "120 more pull requests not loaded: one inbox holds only so many.";
    QTest::newRow("one") << QByteArray(R"(,"limit":{"notLoaded":1})")
                         << "1 more pull request not loaded: one inbox holds only so many.";
    QTest::newRow("unknown") << QByteArray(R"(,"limit":{})")
                             << "More pull requests than one inbox holds were not loaded.";
    QTest::newRow("whole") << QByteArray() << "";
  }

  void aPageCutShortSaysHowMuchIsMissing() {
    QFETCH(QByteArray, limit);
    QFETCH(QString, banner);
    QByteArray page = pages::pageWith({});
    page.insert(page.size() - 1, limit);
    companion_->inbox()->setContent(*InboxContent::read(page));
    Q_EMIT companion_->inboxLoaded();
    auto* label = window_->findChild<QLabel*>("limitBanner");
    QCOMPARE(label->isVisible(), !banner.isEmpty());
    if (!banner.isEmpty()) QCOMPARE(label->text(), banner);
  }

  void aReviewTextWaitsForItsPullRequest() {
    companion_->inbox()->setContent(*InboxContent::read(fixture("inbox.json")));
    Q_EMIT companion_->inboxLoaded();
    auto* body = window_->findChild<QPlainTextEdit*>("reviewBody");
    window_->showPull({"octo-org/api", 42});
    body->setPlainText("Half a thought");
    window_->showPull({"octo-org/web", 7});
    QCOMPARE(body->toPlainText(), QString());
    window_->showPull({"octo-org/api", 42});
    QCOMPARE(body->toPlainText(), QString("Half a thought"));
  }

  void hostileTextStaysPlainInTheDetail() {
    companion_->inbox()->setContent(*InboxContent::read(pages::kHostileText));
    Q_EMIT companion_->inboxLoaded();
    const auto& shown = window_->detailPane()->current();
    QVERIFY(shown.has_value());
    auto* title = window_->findChild<QLabel*>("detailTitle");
    QCOMPARE(title->textFormat(), Qt::PlainText);
    QCOMPARE(title->text(), QString("Fix %1gnp.exe%1 <b>now</b> %1[2Jdone").arg(QChar(0xFFFD)));
    QCOMPARE(window_->findChild<QLabel*>("detailMeta")->text(),
             QString("o/r #1 · opened by @a%1b").arg(QChar(0xFFFD)));
  }

 private:
  std::unique_ptr<BrokerClient> broker_;
  std::unique_ptr<Companion> companion_;
  std::unique_ptr<MainWindow> window_;
};

ZARVOPR_DESKTOP_TEST(WindowTest);

}  // namespace zarvopr::desktop::testing

#include "WindowTest.moc"
