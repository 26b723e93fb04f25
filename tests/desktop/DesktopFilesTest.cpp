// What the app hands to the desktop: the links it lets the browser open, the
// login entry it writes, and how the shared explanations read as sentences.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "Autostart.h"
#include "DisplayText.h"
#include "ModelTests.h"
#include "OpenableLink.h"

namespace zarvopr::desktop::testing {

class DesktopFilesTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void onlySafeLinksOpen_data() {
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("opens");
    QTest::newRow("preview") << "https://api-git-retry-octo-org.vercel.app" << true;
    QTest::newRow("run") << "https://github.com/o/r/actions/runs/1/job/2?pr=3#step" << true;
    QTest::newRow("port 443") << "https://example.com:443/x" << true;
    QTest::newRow("http") << "http://example.com/" << false;
    QTest::newRow("other port") << "https://example.com:8443/" << false;
    QTest::newRow("user") << "https://me@example.com/" << false;
    QTest::newRow("password") << "https://me:secret@example.com/" << false;
    QTest::newRow("no dot") << "https://intranet/" << false;
    QTest::newRow("trailing dot") << "https://example.com./" << false;
    QTest::newRow("address") << "https://127.0.0.1/" << false;
    QTest::newRow("ipv6") << "https://[::1]/" << false;
    QTest::newRow("local name") << "https://printer.local/" << false;
    QTest::newRow("localhost") << "https://app.localhost/" << false;
    QTest::newRow("script") << "javascript:alert(1)" << false;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("too long") << "https://example.com/" + QString(2030, 'a') << false;
    QTest::newRow("not a url") << "https://exa mple.com/" << false;
  }

  void onlySafeLinksOpen() {
    QFETCH(QString, link);
    QFETCH(bool, opens);
    QCOMPARE(OpenableLink::from(link).has_value(), opens);
  }

  void pullRequestPagesAreBuiltFromCanonicalNames() {
    auto page = OpenableLink::pullRequest("github.com", "octo-org/api", 42);
    QVERIFY(page);
    QCOMPARE(page->url().toString(), QString("https://github.com/octo-org/api/pull/42"));
    QVERIFY(OpenableLink::pullRequest("ghe.example.com", "o/r", 1));
    QVERIFY(!OpenableLink::pullRequest("github.com", "../etc", 1));
    QVERIFY(!OpenableLink::pullRequest("github.com", "o/r/x", 1));
    QVERIFY(!OpenableLink::pullRequest("github.com", "o/r", 0));
    QVERIFY(!OpenableLink::pullRequest("evil.com/x", "o/r", 1));
    QVERIFY(!OpenableLink::pullRequest("me@github.com", "o/r", 1));
  }

  void theLoginEntryStartsExactlyThisProgram_data() {
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("exec");
    QTest::newRow("plain") << "/usr/bin/zarvopr-desktop"
                           << "\"/usr/bin/zarvopr-desktop\" --hidden";
    // Inside quotes ", $ and \ take a backslash; the string escape then
    // doubles every backslash; % is doubled.
    QTest::newRow("reserved characters")
        << "/opt/My Apps/a\"b$c\\d%e`f"
        << "\"/opt/My Apps/a\\\\\"b\\\\$c\\\\\\\\d%%e\\\\`f\" --hidden";
  }

  void theLoginEntryStartsExactlyThisProgram() {
    QFETCH(QString, executable);
    QFETCH(QString, exec);
    QCOMPARE(Autostart::execLine(executable), exec);
  }

  void startAtLoginWritesAndRemovesOneEntry() {
    QTemporaryDir home;
    Autostart autostart(home.path());
    QVERIFY(!autostart.isEnabled());
    QString error;
    QVERIFY(autostart.enable("/usr/bin/zarvopr-desktop", &error));
    QVERIFY(autostart.isEnabled());
    QCOMPARE(autostart.entryPath(), home.filePath("autostart/zarvopr-desktop.desktop"));
    QFile entry(autostart.entryPath());
    QVERIFY(entry.open(QIODevice::ReadOnly));
    QByteArray text = entry.readAll();
    QVERIFY(text.startsWith("[Desktop Entry]\n"));
    QVERIFY(text.contains("\nExec=\"/usr/bin/zarvopr-desktop\" --hidden\n"));
    QVERIFY(autostart.disable(&error));
    QVERIFY(!autostart.isEnabled());
    QVERIFY(autostart.disable(&error));
    // Nothing is left behind beside the entry, not even a temporary file.
    QCOMPARE(QDir(home.filePath("autostart")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
             QStringList());
  }

  void aLoginEntryThatCannotBeWrittenSaysWhy() {
    QTemporaryDir home;
    QFile blocker(home.filePath("autostart"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    Autostart autostart(home.path());
    QString error;
    QVERIFY(!autostart.enable("/usr/bin/zarvopr-desktop", &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!autostart.isEnabled());
  }

  void explanationsBecomeSentences() {
    QCOMPARE(text::sentence("the broker is busy: try again"),
             QString("The broker is busy: try again."));
    QCOMPARE(text::sentence("done."), QString("Done."));
    QCOMPARE(text::sentence(""), QString());
    QCOMPARE(text::markupEscaped("<b>a & b</b>"), QString("&lt;b&gt;a &amp; b&lt;/b&gt;"));
  }
};

ZARVOPR_DESKTOP_TEST(DesktopFilesTest);

}  // namespace zarvopr::desktop::testing

#include "DesktopFilesTest.moc"
