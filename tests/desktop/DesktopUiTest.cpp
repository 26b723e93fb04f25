// The real app's windows, driven through their widgets on the offscreen
// platform, against the real broker, the real gh and the fake GitHub of
// test_desktop_ui.py, one case after another on one app (one connection for
// its whole life, as in use). The driver checks afterwards what reached
// GitHub; the cases check what a person sees.
//
// Environment (set by the driver): DBUS_SESSION_BUS_ADDRESS, the world's
// bus; ZARVOPR_UITEST_CLIENT, the terminal client; ZARVOPR_UITEST_DESKTOP, the
// app's own executable; ZARVOPR_UITEST_AGENT_READY,
// a file that exists once the test polkit agent answers for this process
// (unset: the cases that need the system's confirmation are skipped);
// ZARVOPR_SCREENSHOTS, a folder for the documentation's pictures.

#include <signal.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>
#include <memory>

#include "Companion.h"
#include "DesktopApp.h"
#include "DetailPane.h"
#include "InboxModel.h"
#include "InboxView.h"
#include "MainWindow.h"
#include "SingleInstance.h"
#include "TrayIcon.h"

namespace zarvopr::desktop::testing {

// Stands in for the desktop's notification service on its own connection to
// the world's bus, as a separate program would.
class NotificationService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Shown {
    uint id;
    QString summary;
    QString body;
    QStringList actions;
  };
  QList<Shown> shown;

 public Q_SLOTS:
  QStringList GetCapabilities() { return {"actions", "body", "body-markup"}; }
  uint Notify(const QString&, uint, const QString&, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap&, int) {
    uint id = static_cast<uint>(shown.size()) + 1;
    shown.append({id, summary, body, actions});
    return id;
  }
  void CloseNotification(uint) {}

 Q_SIGNALS:
  void ActionInvoked(uint id, const QString& action);
  void NotificationClosed(uint id, uint reason);
};

// Records what the app hands to the desktop's URL handler.
class LinkRecorder : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> opened;

 public Q_SLOTS:
  void open(const QUrl& url) { opened.append(url); }
};

class DesktopUiTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase();
  void loadsTheInbox();
  void announcesNewReviewRequests();
  void opensADetailFromTheKeyboard();
  void commentsOnAPullRequest();
  void reRequestsReviews();
  void rerunsFailedJobs();
  void closesAfterConfirmation();
  void approvesWithTheSystemConfirmation();
  void requestsChangesWithItsReason();
  void resolvesAnUncertainApproval();
  void aTerminalCommandLeavesTheReviewWorking();
  void refusedRepositoriesAreShownWithTheirReason();
  void switchesAccounts();
  void survivesABrokerRestart();
  void startsAtLoginWhenAsked();
  void aSecondStartShowsTheFirst();
  void everyControlHasAnAccessibleName();
  void cleanupTestCase();

 private:
  Companion* companion() const { return app_->companion(); }
  MainWindow* window() const { return app_->window(); }
  template <typename T>
  T* child(const char* name) const {
    T* found = window()->findChild<T*>(name);
    if (found == nullptr) qFatal("no %s", name);
    return found;
  }
  template <typename T>
  T* dialog(const char* name) const {
    for (QWidget* top : QApplication::topLevelWidgets()) {
      if (top->objectName() == QLatin1String(name) && top->isVisible())
        return qobject_cast<T*>(top);
    }
    return nullptr;
  }
  QString text(const char* label) const { return child<QLabel>(label)->text(); }
  QString reviewStatus() const { return text("reviewStatus"); }
  QString actionStatus() const { return text("actionStatus"); }
  bool choose(const PullKey& key);
  bool waitForDetail(const QString& state);
  bool waitForLoad(int loadsBefore);
  // The window, and `over` (a dialog) where it stands on it.
  void screenshot(const QString& name, QWidget* over = nullptr);
  void clickConfirmation(const char* box, const char* button);
  bool needsConfirmation();

  QTemporaryDir config_;
  QDBusConnection notificationsBus_{QString()};
  NotificationService notifications_;
  LinkRecorder links_;
  std::unique_ptr<DesktopApp> app_;
  int loads_ = 0;
};

const PullKey kApi{"octo-org/api", 42};
const PullKey kWeb{"octo-org/web", 7};
const PullKey kExports{"octo-org/api", 45};
const PullKey kInfra{"octo-org/infra", 118};
const PullKey kOwn{"octocat/hello-world", 3};
const PullKey kNew{"octo-org/infra", 119};

bool DesktopUiTest::choose(const PullKey& key) {
  QModelIndex index = companion()->inbox()->indexOf(key);
  if (!index.isValid()) return false;
  window()->showPull(key);
  return true;
}

bool DesktopUiTest::waitForDetail(const QString& state) {
  return QTest::qWaitFor([&] { return text("detailState").startsWith(state); }, 30000);
}

bool DesktopUiTest::waitForLoad(int loadsBefore) {
  return QTest::qWaitFor([&] { return loads_ > loadsBefore; }, 60000);
}

void DesktopUiTest::screenshot(const QString& name, QWidget* over) {
  QString folder = qEnvironmentVariable("ZARVOPR_SCREENSHOTS");
  if (folder.isEmpty()) return;
  // Let every pending paint land first.
  QTest::qWait(200);
  QPixmap picture = window()->grab();
  if (over != nullptr) {
    QPainter painter(&picture);
    QPoint at = over->geometry().topLeft() - window()->geometry().topLeft();
    painter.fillRect(QRect(at, over->size()).adjusted(-1, -1, 1, 1), QColor(0x8c, 0x95, 0x9f));
    painter.drawPixmap(at, over->grab());
  }
  QVERIFY(picture.save(QDir(folder).filePath(name + ".png")));
}

void DesktopUiTest::clickConfirmation(const char* box, const char* button) {
  QMessageBox* confirmation = nullptr;
  QVERIFY(QTest::qWaitFor([&] { return (confirmation = dialog<QMessageBox>(box)) != nullptr; }));
  auto* yes = confirmation->findChild<QAbstractButton*>(button);
  QVERIFY(yes);
  QTest::mouseClick(yes, Qt::LeftButton);
}

bool DesktopUiTest::needsConfirmation() {
  QString ready = qEnvironmentVariable("ZARVOPR_UITEST_AGENT_READY");
  if (ready.isEmpty()) return false;
  return QTest::qWaitFor([&] { return QFile::exists(ready); }, 30000);
}

void DesktopUiTest::initTestCase() {
  QVERIFY(config_.isValid());
  QVERIFY(QDBusConnection::sessionBus().isConnected());
  notificationsBus_ =
      QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("notifications"));
  QVERIFY(notificationsBus_.registerObject(
      "/org/freedesktop/Notifications", &notifications_,
      QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));
  QVERIFY(notificationsBus_.registerService("org.freedesktop.Notifications"));
  QDesktopServices::setUrlHandler("https", &links_, "open");
  DesktopApp::Options options;
  options.configHome = config_.path();
  // The world's broker works with a local name, which no browser is sent to.
  options.githubHost = "github.com";
  app_ = std::make_unique<DesktopApp>(QDBusConnection::sessionBus(), options);
  connect(companion(), &Companion::inboxLoaded, this, [this] {
    if (companion()->inbox()->content().rowCount > 0) ++loads_;
  });
}

void DesktopUiTest::loadsTheInbox() {
  app_->start();
  QVERIFY(QTest::qWaitForWindowExposed(window()));
  QVERIFY(waitForLoad(0));
  InboxModel* inbox = companion()->inbox();
  QCOMPARE(inbox->index(0, 0).data().toString(), QString("Review requested (4)"));
  QCOMPARE(inbox->index(1, 0).data().toString(), QString("Your pull requests (2)"));
  QCOMPARE(inbox->index(2, 0).data().toString(), QString("Reviewed by you (1)"));
  QCOMPARE(window()->windowTitle(), QString("ZarvoPR — @octocat"));
  auto* accounts = child<QComboBox>("accountSwitcher");
  QCOMPARE(accounts->currentText(), QString("octocat"));
  // The accounts are asked for once the first page is there.
  QVERIFY(QTest::qWaitFor([&] { return accounts->count() == 2; }, 30000));
  QCOMPARE(app_->tray()->toolTip(), QString("ZarvoPR: 4 review requests"));
  QVERIFY(text("inboxSummary").startsWith("7 pull requests for @octocat"));
  // The first pull request is on show at once, its detail follows.
  QVERIFY(choose(kApi));
  QVERIFY(waitForDetail("open · main ← change-42"));
  QCOMPARE(text("detailTitle"), QString("Retry idempotent requests with jittered back-off"));
  screenshot("inbox");
}

void DesktopUiTest::announcesNewReviewRequests() {
  QVERIFY(notifications_.shown.isEmpty());  // never for the first page
  int before = loads_;
  QTest::keyClick(window(), Qt::Key_F5);
  // The broker spaces loads 10 s apart: the app waits, and says so.
  QVERIFY(QTest::qWaitFor([&] { return text("loadCountdown").startsWith("Loading"); }, 5000));
  QVERIFY(waitForLoad(before));
  QVERIFY(QTest::qWaitFor([&] { return !notifications_.shown.isEmpty(); }));
  QTest::qWait(100);
  QCOMPARE(notifications_.shown.size(), 1);
  const auto& shown = notifications_.shown.front();
  QCOMPARE(shown.summary, QString("Review requested: octo-org/infra #119"));
  // Its title carries markup characters, escaped for a server that reads markup.
  QCOMPARE(shown.body, QString("Expose p99 &amp; p999 latencies &lt;per route&gt;\nby @hubot"));
  QVERIFY(shown.actions.contains("default"));
  window()->hide();
  Q_EMIT notifications_.ActionInvoked(shown.id, "default");
  QVERIFY(QTest::qWaitFor([&] { return window()->isVisible(); }));
  QVERIFY(QTest::qWaitFor([&] {
    const auto& current = window()->detailPane()->current();
    return current && current->key == kNew;
  }));
}

void DesktopUiTest::opensADetailFromTheKeyboard() {
  QVERIFY(choose(kApi));
  InboxView* view = window()->inboxView();
  view->setFocus();
  // k walks up over the section heading into nothing: it stays on the first row.
  QTest::keyClick(view, Qt::Key_K);
  QTest::keyClick(view, Qt::Key_K);
  QTest::keyClick(view, Qt::Key_K);
  QCOMPARE(companion()->inbox()->item(view->currentIndex())->key, (PullKey{"octo-org/api", 45}));
  QTest::keyClick(view, Qt::Key_J);
  QTest::keyClick(view, Qt::Key_Return);
  QCOMPARE(companion()->inbox()->item(view->currentIndex())->key, kApi);
  QVERIFY(waitForDetail("open · main ← change-42 · 3 commits · milestone v2.4"));
  QCOMPARE(text("detailMeta"), QString("octo-org/api #42 · opened by @monalisa"));
  QCOMPARE(window()->findChildren<QLabel*>("labelChip").size(), 2);
  auto* timeline = child<QListView>("timelineView");
  QCOMPARE(timeline->model()->rowCount(), 4);
  QVERIFY(timeline->model()->index(3, 0).data().toString().contains("p99 went from 1.9 s"));
  auto* checks = child<QTreeWidget>("checksView");
  QCOMPARE(checks->topLevelItemCount(), 4);
  QList<QTreeWidgetItem*> build = checks->findItems("build", Qt::MatchExactly);
  QCOMPARE(build.size(), 1);
  QCOMPARE(build.front()->text(2), QString("1001"));
  QCOMPARE(child<QTreeWidget>("reviewersView")->topLevelItemCount(), 2);

  QTest::keySequence(window(), QKeySequence(Qt::CTRL | Qt::Key_O));
  auto* preview = child<QPushButton>("previewButton");
  QTest::mouseClick(preview, Qt::LeftButton);
  QCOMPARE(links_.opened, QList<QUrl>({QUrl("https://github.com/octo-org/api/pull/42"),
                                       QUrl("https://api-git-retry-octo-org.vercel.app")}));
}

void DesktopUiTest::commentsOnAPullRequest() {
  QVERIFY(choose(kApi));
  QTest::keySequence(window(), QKeySequence(Qt::CTRL | Qt::Key_M));
  {
    QDialog* comment = nullptr;
    QVERIFY(
        QTest::qWaitFor([&] { return (comment = dialog<QDialog>("commentDialog")) != nullptr; }));
    auto* send = comment->findChild<QPushButton*>("sendCommentButton");
    QCOMPARE(send->text(), QString("Comment as @octocat"));
    QVERIFY(!send->isEnabled());
    auto* editor = comment->findChild<QPlainTextEdit*>("commentEditor");
    QTest::keyClicks(editor, "   ");
    QVERIFY(!send->isEnabled());
    editor->setPlainText("Thanks — the cap at 30 s reads well.\nShip it.");
    QVERIFY(send->isEnabled());
    QTest::mouseClick(send, Qt::LeftButton);
  }
  QVERIFY(QTest::qWaitFor([&] { return actionStatus().startsWith("Commented"); }, 60000));
  QCOMPARE(actionStatus(), QString("Commented on octo-org/api #42 as @octocat."));
}

void DesktopUiTest::reRequestsReviews() {
  QVERIFY(choose(kOwn));
  QVERIFY(waitForDetail("open · main ← change-3"));
  auto* button = child<QPushButton>("rerequestButton");
  QVERIFY(button->isEnabled());
  QTest::mouseClick(button, Qt::LeftButton);
  QDialog* ask = nullptr;
  QVERIFY(QTest::qWaitFor([&] { return (ask = dialog<QDialog>("rerequestDialog")) != nullptr; }));
  auto* list = ask->findChild<QListWidget*>("reviewerList");
  QCOMPARE(list->count(), 2);
  auto* send = ask->findChild<QPushButton*>("sendRerequestButton");
  QVERIFY(!send->isEnabled());
  QList<QListWidgetItem*> monalisa = list->findItems("@monalisa", Qt::MatchExactly);
  QCOMPARE(monalisa.size(), 1);
  monalisa.front()->setCheckState(Qt::Checked);
  QVERIFY(send->isEnabled());
  QTest::mouseClick(send, Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return actionStatus().startsWith("Asked"); }, 60000));
  QCOMPARE(actionStatus(),
           QString("Asked for reviews again on octocat/hello-world #3 as @octocat (1)."));
}

void DesktopUiTest::rerunsFailedJobs() {
  QVERIFY(choose(kOwn));
  auto* button = child<QPushButton>("rerunButton");
  QVERIFY(QTest::qWaitFor([&] { return button->isEnabled(); }));
  QTest::mouseClick(button, Qt::LeftButton);
  clickConfirmation("rerunConfirmation", "confirmRerunButton");
  QVERIFY(QTest::qWaitFor([&] { return actionStatus().startsWith("Re-running"); }, 60000));
  QCOMPARE(
      actionStatus(),
      QString("Re-running the failed jobs of run 3003 of octocat/hello-world #3 as @octocat."));
}

void DesktopUiTest::closesAfterConfirmation() {
  QVERIFY(choose(kOwn));
  QVERIFY(waitForDetail("open"));
  child<QTabWidget>("detailTabs")->setCurrentIndex(0);
  screenshot("detail");
  auto* button = child<QPushButton>("closeButton");
  QVERIFY(button->isEnabled());
  // Cancel first: nothing happens.
  QTest::mouseClick(button, Qt::LeftButton);
  QMessageBox* confirmation = nullptr;
  QVERIFY(QTest::qWaitFor(
      [&] { return (confirmation = dialog<QMessageBox>("closeConfirmation")) != nullptr; }));
  QCOMPARE(confirmation->text(),
           QString("Close octocat/hello-world #3 as @octocat? It stays on GitHub and can be "
                   "reopened there."));
  QTest::mouseClick(confirmation->button(QMessageBox::Cancel), Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return dialog<QMessageBox>("closeConfirmation") == nullptr; }));
  QTest::mouseClick(button, Qt::LeftButton);
  clickConfirmation("closeConfirmation", "confirmCloseButton");
  QVERIFY(QTest::qWaitFor([&] { return actionStatus().startsWith("Closed"); }, 60000));
  QCOMPARE(actionStatus(), QString("Closed octocat/hello-world #3 as @octocat."));
}

void DesktopUiTest::approvesWithTheSystemConfirmation() {
  if (!needsConfirmation()) QSKIP("no polkit agent: run by test_desktop_ui.py as root");
  QVERIFY(choose(kApi));
  QVERIFY(waitForDetail("open"));
  QTest::keySequence(window(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_A));
  // The dialog is open now; the app says so and stays usable.
  QCOMPARE(reviewStatus(), QString("Waiting for you to confirm in the system's dialog…"));
  QVERIFY(!child<QPushButton>("approveButton")->isEnabled());
  screenshot("review-waiting");
  QVERIFY(QTest::qWaitFor([&] { return reviewStatus().startsWith("Approved"); }, 120000));
  QCOMPARE(reviewStatus(), QString("Approved octo-org/api #42 as @octocat."));
  // The ledger knows it was sent: a second approval sends nothing.
  QTest::mouseClick(child<QPushButton>("approveButton"), Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return reviewStatus().startsWith("You already"); }, 120000));
  QCOMPARE(
      reviewStatus(),
      QString("You already approved this revision of octo-org/api #42: nothing was sent again."));
}

void DesktopUiTest::requestsChangesWithItsReason() {
  if (!needsConfirmation()) QSKIP("no polkit agent: run by test_desktop_ui.py as root");
  QVERIFY(choose(kInfra));
  QVERIFY(waitForDetail("open"));
  // Without a reason the app asks for one before anything is sent.
  QTest::keySequence(window(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R));
  QCOMPARE(reviewStatus(), QString("Write what you want to say first."));
  child<QPlainTextEdit>("reviewBody")->setPlainText("Rotate them weekly: 30 days is too long.");
  QTest::keySequence(window(), QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_R));
  QCOMPARE(reviewStatus(), QString("Waiting for you to confirm in the system's dialog…"));
  QVERIFY(QTest::qWaitFor([&] { return reviewStatus().startsWith("Requested"); }, 120000));
  QCOMPARE(reviewStatus(), QString("Requested changes on octo-org/infra #118 as @octocat."));
  QCOMPARE(child<QPlainTextEdit>("reviewBody")->toPlainText(), QString());
}

void DesktopUiTest::resolvesAnUncertainApproval() {
  if (!needsConfirmation()) QSKIP("no polkit agent: run by test_desktop_ui.py as root");
  QVERIFY(choose(kWeb));
  QVERIFY(waitForDetail("open"));
  auto* check = child<QPushButton>("checkOnGitHubButton");
  QVERIFY(!check->isVisible());
  QTest::mouseClick(child<QPushButton>("approveButton"), Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return reviewStatus().startsWith("It is not known"); }, 120000));
  QCOMPARE(reviewStatus(), QString("It is not known whether GitHub received the approval of "
                                   "octo-org/web #7: use Check on GitHub."));
  QVERIFY(check->isVisible());
  QTest::mouseClick(check, Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return reviewStatus().startsWith("GitHub shows"); }, 60000));
  QCOMPARE(reviewStatus(), QString("GitHub shows the approval of octo-org/web #7: it was sent."));
  QVERIFY(!check->isVisible());
}

void DesktopUiTest::aTerminalCommandLeavesTheReviewWorking() {
  // The app holds the snapshot of its last load; a terminal command comes and
  // goes on a connection of its own.
  QProcess terminal;
  terminal.start(qEnvironmentVariable("ZARVOPR_UITEST_CLIENT"), {"accounts"});
  QVERIFY(terminal.waitForFinished(60000));
  QCOMPARE(terminal.exitCode(), 0);
  QVERIFY(choose(kExports));
  QVERIFY(waitForDetail("open"));
  child<QPlainTextEdit>("reviewBody")->setPlainText("Streaming keeps the memory flat: nice.");
  QTest::mouseClick(child<QPushButton>("reviewCommentButton"), Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return !companion()->reviewStatus(kExports).inFlight(); }, 60000));
  QCOMPARE(reviewStatus(), QString("Sent a review comment on octo-org/api #45 as @octocat."));
}

void DesktopUiTest::refusedRepositoriesAreShownWithTheirReason() {
  window()->editRepositories();
  QDialog* editor = nullptr;
  QVERIFY(
      QTest::qWaitFor([&] { return (editor = dialog<QDialog>("repositoriesDialog")) != nullptr; }));
  auto* entry = editor->findChild<QLineEdit*>("repositoryEntry");
  auto* list = editor->findChild<QListWidget*>("repositoryList");
  auto* save = editor->findChild<QPushButton*>("saveRepositoriesButton");
  QTest::keyClicks(entry, "octo-org/api");
  QTest::keyClick(entry, Qt::Key_Return);
  QTest::keyClicks(entry, "not a repository!");
  QTest::keyClick(entry, Qt::Key_Return);
  QTest::keyClicks(entry, "octo-org/gone");
  QTest::keyClick(entry, Qt::Key_Return);
  QCOMPARE(list->count(), 3);
  // A name that is no name is refused here, before anything is sent.
  QTest::mouseClick(save, Qt::LeftButton);
  QCOMPARE(list->item(1)->text(),
           QString("not a repository! — Not a repository name: use OWNER/REPO."));
  list->setCurrentRow(1);
  QTest::mouseClick(editor->findChild<QPushButton*>("removeRepositoryButton"), Qt::LeftButton);
  // GitHub does not know the other one: the broker says which and why.
  QTest::mouseClick(save, Qt::LeftButton);
  QVERIFY(QTest::qWaitFor([&] { return list->item(1)->text().contains(" — "); }, 60000));
  QCOMPARE(
      list->item(1)->text(),
      QString("octo-org/gone — Cannot follow octo-org/gone as octocat (the repository): GitHub "
              "did not find it (or the account may not see it)."));
  QCOMPARE(list->item(0)->text(), QString("octo-org/api"));
  screenshot("failure", editor);
  editor->reject();
  QCOMPARE(companion()->identity().repositories, QStringList());
}

void DesktopUiTest::switchesAccounts() {
  int before = loads_;
  auto* accounts = child<QComboBox>("accountSwitcher");
  QVERIFY(QTest::qWaitFor([&] { return accounts->isEnabled(); }, 30000));
  accounts->setFocus();
  int hubot = accounts->findText("hubot");
  QVERIFY(hubot >= 0);
  accounts->setCurrentIndex(hubot);
  Q_EMIT accounts->activated(hubot);
  QVERIFY(waitForLoad(before));
  QCOMPARE(companion()->identity().login, QString("hubot"));
  QCOMPARE(window()->windowTitle(), QString("ZarvoPR — @hubot"));
  QCOMPARE(companion()->inbox()->index(0, 0).data().toString(), QString("Review requested (1)"));
  QVERIFY(companion()->inbox()->item(kOwn));
  QVERIFY(!companion()->inbox()->item(kApi));
  before = loads_;
  int octocat = accounts->findText("octocat");
  accounts->setCurrentIndex(octocat);
  Q_EMIT accounts->activated(octocat);
  QVERIFY(waitForLoad(before));
  QCOMPARE(companion()->identity().login, QString("octocat"));
  QVERIFY(companion()->inbox()->item(kApi));
}

void DesktopUiTest::survivesABrokerRestart() {
  QString ticket = companion()->inbox()->item(kApi)->ticket;
  auto pid = QDBusConnection::sessionBus().interface()->servicePid("org.zarvopr.Broker");
  QVERIFY(pid.isValid());
  int before = loads_;
  QCOMPARE(::kill(static_cast<pid_t>(pid.value()), SIGTERM), 0);
  QVERIFY(QTest::qWaitFor([&] { return text("problemBanner").contains("restarted"); }, 30000));
  QVERIFY(waitForLoad(before));
  QVERIFY(!child<QLabel>("problemBanner")->isVisible());
  auto again = QDBusConnection::sessionBus().interface()->servicePid("org.zarvopr.Broker");
  QVERIFY(again.isValid() && again.value() != pid.value());
  QVERIFY(companion()->inbox()->item(kApi)->ticket != ticket);
  QCOMPARE(companion()->identity().login, QString("octocat"));
}

void DesktopUiTest::startsAtLoginWhenAsked() {
  QAction* autostart = window()->autostartAction();
  QString entry = config_.filePath("autostart/zarvopr-desktop.desktop");
  QVERIFY(!autostart->isChecked());
  autostart->trigger();
  QVERIFY(autostart->isChecked());
  QFile file(entry);
  QVERIFY(file.open(QIODevice::ReadOnly));
  QVERIFY(file.readAll().contains(
      ("Exec=\"" + QCoreApplication::applicationFilePath() + "\" --hidden\n").toUtf8()));
  autostart->trigger();
  QVERIFY(!QFile::exists(entry));
}

void DesktopUiTest::aSecondStartShowsTheFirst() {
  SingleInstance first(QDBusConnection::sessionBus());
  QVERIFY(first.claim());
  bool asked = false;
  connect(&first, &SingleInstance::activated, this, [&] { asked = true; });
  // The app itself, started again from the menu: it hands over and leaves.
  QProcess second;
  second.start(qEnvironmentVariable("ZARVOPR_UITEST_DESKTOP"), {});
  QVERIFY(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 30000));
  QCOMPARE(second.exitStatus(), QProcess::NormalExit);
  QCOMPARE(second.exitCode(), 0);
  QVERIFY(asked);
}

void DesktopUiTest::everyControlHasAnAccessibleName() {
  QVERIFY(choose(kApi));
  QStringList unnamed;
  for (QWidget* widget : window()->findChildren<QWidget*>()) {
    bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QComboBox*>(widget) ||
                   qobject_cast<QLineEdit*>(widget) || qobject_cast<QPlainTextEdit*>(widget) ||
                   qobject_cast<QAbstractItemView*>(widget);
    // A header speaks for its view's columns; its sections carry the names.
    if (!control || qobject_cast<QHeaderView*>(widget) || !widget->isVisibleTo(window())) continue;
    auto* button = qobject_cast<QAbstractButton*>(widget);
    QString name = widget->accessibleName();
    if (name.isEmpty() && button) name = button->text();
    if (name.isEmpty())
      unnamed << widget->metaObject()->className() + QString(" ") + widget->objectName();
  }
  QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
}

void DesktopUiTest::cleanupTestCase() {
  app_.reset();
  notificationsBus_.unregisterService("org.freedesktop.Notifications");
}

}  // namespace zarvopr::desktop::testing

QTEST_MAIN(zarvopr::desktop::testing::DesktopUiTest)
#include "DesktopUiTest.moc"
