#include "MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include "Companion.h"
#include "DetailPane.h"
#include "DisplayText.h"
#include "InboxView.h"
#include "RepositoriesDialog.h"
#include "ReviewBox.h"
#include "StatusIcons.h"

namespace zarvopr::desktop {

namespace {

// Arrow keys and j/k walk the list quickly; the detail follows once the
// choice rests, so that walking past ten rows costs one detail request.
constexpr int kChoiceSettleMs = 200;

QLabel* bannerLabel(QWidget* parent, const QString& name, const QString& colours) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setStyleSheet(QStringLiteral("QLabel { padding: 6px 10px; %1 }").arg(colours));
  label->hide();
  return label;
}

}  // namespace

MainWindow::MainWindow(Companion* companion, QWidget* parent)
    : QMainWindow(parent),
      companion_(companion),
      inbox_(new InboxView(this)),
      detail_(new DetailPane(companion, this)),
      accounts_(new QComboBox(this)),
      reload_(new QAction(tr("&Reload"), this)),
      repositories_(new QAction(tr("&Followed repositories…"), this)),
      autostart_(new QAction(tr("&Start at login"), this)),
      wait_(new QLabel(this)),
      banner_(
          bannerLabel(this, "problemBanner",
                      "background: #fff1e5; color: #953800; border-bottom: 1px solid #ffd8b5;")),
      limit_(bannerLabel(this, "limitBanner",
                         "background: #ddf4ff; color: #0a3069; border-bottom: 1px solid #b6e3ff;")),
      summary_(new QLabel(this)) {
  setObjectName("mainWindow");
  setWindowTitle(tr("ZarvoPR"));
  setWindowIcon(icons::app());
  inbox_->setInbox(companion_->inbox());

  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  banner_->setAccessibleName(tr("Problem"));
  limit_->setAccessibleName(tr("Pull requests not loaded"));
  layout->addWidget(banner_);
  layout->addWidget(limit_);
  auto* split = new QSplitter(Qt::Horizontal, this);
  split->setObjectName("mainSplitter");
  split->addWidget(inbox_);
  split->addWidget(detail_);
  split->setStretchFactor(0, 1);
  split->setStretchFactor(1, 1);
  split->setSizes({900, 540});
  split->setChildrenCollapsible(false);
  layout->addWidget(split, 1);
  setCentralWidget(central);
  summary_->setObjectName("inboxSummary");
  summary_->setTextFormat(Qt::PlainText);
  statusBar()->addWidget(summary_, 1);

  buildToolBar();
  buildMenus();

  choose_.setSingleShot(true);
  choose_.setInterval(kChoiceSettleMs);
  connect(&choose_, &QTimer::timeout, this, &MainWindow::chosen);
  connect(inbox_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this] { choose_.start(); });
  connect(inbox_, &QAbstractItemView::activated, this, [this] {
    choose_.stop();
    chosen();
    detail_->focusContent();
  });
  connect(companion_, &Companion::inboxLoaded, this, &MainWindow::inboxLoaded);
  connect(companion_, &Companion::identityChanged, this, &MainWindow::identityChanged);
  connect(companion_, &Companion::accountsChanged, this, &MainWindow::accountsChanged);
  connect(companion_, &Companion::waitChanged, this, &MainWindow::waitChanged);
  connect(companion_, &Companion::loadingChanged, this, &MainWindow::waitChanged);
  connect(companion_, &Companion::problem, this, &MainWindow::showProblem);
  connect(accounts_, &QComboBox::activated, this,
          [this](int index) { companion_->selectAccount(accounts_->itemText(index)); });
  resize(1440, 860);
  identityChanged();
  waitChanged();
}

void MainWindow::buildToolBar() {
  auto* bar = addToolBar(tr("Inbox"));
  bar->setObjectName("inboxToolBar");
  bar->setMovable(false);
  auto* account = new QLabel(tr("&Account:"), this);
  account->setBuddy(accounts_);
  account->setContentsMargins(6, 0, 4, 0);
  bar->addWidget(account);
  accounts_->setObjectName("accountSwitcher");
  accounts_->setAccessibleName(tr("Account in use"));
  accounts_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  accounts_->setMinimumWidth(140);
  bar->addWidget(accounts_);
  bar->addSeparator();
  reload_->setObjectName("reloadAction");
  reload_->setShortcut(QKeySequence::Refresh);
  reload_->setToolTip(tr("Reload the inbox (F5)"));
  connect(reload_, &QAction::triggered, companion_, &Companion::refresh);
  bar->addAction(reload_);
  wait_->setObjectName("loadCountdown");
  wait_->setTextFormat(Qt::PlainText);
  wait_->setAccessibleName(tr("Loading state"));
  wait_->setContentsMargins(8, 0, 8, 0);
  bar->addWidget(wait_);
  auto* spacer = new QWidget(this);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  bar->addWidget(spacer);
  repositories_->setObjectName("repositoriesAction");
  connect(repositories_, &QAction::triggered, this, &MainWindow::editRepositories);
  bar->addAction(repositories_);
}

void MainWindow::buildMenus() {
  auto* file = menuBar()->addMenu(tr("&Inbox"));
  file->addAction(reload_);
  file->addAction(repositories_);
  file->addSeparator();
  autostart_->setObjectName("autostartAction");
  autostart_->setCheckable(true);
  file->addAction(autostart_);
  file->addSeparator();
  auto* quit = file->addAction(tr("&Quit"), this, &MainWindow::quitRequested);
  quit->setShortcut(QKeySequence::Quit);

  auto* pull = menuBar()->addMenu(tr("&Pull request"));
  auto* open = pull->addAction(tr("&Open in browser"), detail_, &DetailPane::openInBrowser);
  open->setShortcut(Qt::CTRL | Qt::Key_O);
  auto* comment = pull->addAction(tr("&Comment…"), detail_, &DetailPane::comment);
  comment->setShortcut(Qt::CTRL | Qt::Key_M);
  pull->addAction(tr("&Re-request reviews…"), detail_, &DetailPane::rerequest);
  pull->addAction(tr("Re-r&un failed jobs…"), detail_, &DetailPane::rerun);
  pull->addAction(tr("C&lose…"), detail_, &DetailPane::closePull);

  auto* review = menuBar()->addMenu(tr("&Review"));
  ReviewBox* box = detail_->reviewBox();
  auto* approve = review->addAction(tr("&Approve"), box, &ReviewBox::approve);
  approve->setShortcut(Qt::CTRL | Qt::ALT | Qt::Key_A);
  auto* changes = review->addAction(tr("Request &changes"), box, &ReviewBox::requestChanges);
  changes->setShortcut(Qt::CTRL | Qt::ALT | Qt::Key_R);
  auto* note = review->addAction(tr("C&omment"), box, &ReviewBox::comment);
  note->setShortcut(Qt::CTRL | Qt::ALT | Qt::Key_C);
  review->addSeparator();
  review->addAction(tr("Check on &GitHub"), box, &ReviewBox::checkOnGitHub);
}

void MainWindow::identityChanged() {
  const auto& identity = companion_->identity();
  accountsChanged();
  bool known = identity.known();
  repositories_->setEnabled(known);
  setWindowTitle(known ? tr("ZarvoPR — @%1").arg(identity.login) : tr("ZarvoPR"));
}

void MainWindow::accountsChanged() {
  QStringList logins = companion_->accounts();
  const QString& current = companion_->identity().login;
  if (!current.isEmpty() && !logins.contains(current, Qt::CaseInsensitive)) logins.prepend(current);
  accounts_->clear();
  accounts_->addItems(logins);
  auto at = static_cast<int>(logins.indexOf(current));
  for (int i = 0; i < logins.size() && at < 0; ++i) {
    if (logins[i].compare(current, Qt::CaseInsensitive) == 0) at = i;
  }
  accounts_->setCurrentIndex(at);
  // The broker changes accounts only while no load runs.
  accounts_->setEnabled(logins.size() > 1 && !companion_->loading());
}

void MainWindow::waitChanged() {
  accountsChanged();
  if (companion_->loading()) {
    wait_->setText(tr("Loading the inbox…"));
    return;
  }
  int seconds = companion_->secondsUntilLoad();
  if (!companion_->loadPending() || seconds <= 0) {
    wait_->clear();
  } else if (companion_->loadHold() == RefreshSchedule::Hold::throttle) {
    wait_->setText(tr("GitHub's rate limit: loading is possible again in %1 min %2 s")
                       .arg(seconds / 60)
                       .arg(seconds % 60));
  } else {
    wait_->setText(tr("Loading is possible again in %n s", nullptr, seconds));
  }
}

void MainWindow::showProblem(const QString& sentence) {
  banner_->setText(sentence);
  banner_->setVisible(!sentence.isEmpty());
}

void MainWindow::inboxLoaded() {
  const InboxContent& content = companion_->inbox()->content();
  if (content.limited) {
    limit_->setText(
        content.notLoaded
            ? tr("%L1 more %2 not loaded: one inbox holds only so many.")
                  .arg(*content.notLoaded)
                  .arg(*content.notLoaded == 1 ? tr("pull request") : tr("pull requests"))
            : tr("More pull requests than one inbox holds were not loaded."));
  }
  limit_->setVisible(content.limited);
  if (content.rowCount == 0 && content.account.isEmpty()) {
    summary_->clear();
  } else {
    summary_->setText(
        tr("%1 for @%2 · loaded %3")
            .arg(
                text::count(static_cast<qint64>(content.rowCount), "pull request", "pull requests"),
                content.account,
                QLocale().toString(content.fetchedAt.toLocalTime().time(), QLocale::ShortFormat)));
  }
  QModelIndex again = companion_->inbox()->indexOf(chosenKey_);
  if (!again.isValid() && content.rowCount > 0) {
    again = companion_->inbox()->index(0, 0, companion_->inbox()->index(0, 0));
  }
  if (again.isValid()) {
    inbox_->setCurrentIndex(again);
    choose_.stop();
  }
  chosen();
}

void MainWindow::chosen() {
  const InboxItem* item = companion_->inbox()->item(inbox_->currentIndex());
  if (item) chosenKey_ = item->key;
  detail_->showItem(item);
}

void MainWindow::showPull(const PullKey& key) {
  show();
  raise();
  activateWindow();
  QModelIndex index = companion_->inbox()->indexOf(key);
  if (!index.isValid()) return;
  inbox_->setCurrentIndex(index);
  inbox_->scrollTo(index);
  choose_.stop();
  chosen();
}

void MainWindow::editRepositories() {
  auto* dialog = new RepositoriesDialog(companion_, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->open();
}

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  emit visibilityChanged(true);
}

void MainWindow::hideEvent(QHideEvent* event) {
  QMainWindow::hideEvent(event);
  emit visibilityChanged(false);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (closesToTray_) {
    event->ignore();
    hide();
    return;
  }
  event->accept();
  emit quitRequested();
}

}  // namespace zarvopr::desktop
