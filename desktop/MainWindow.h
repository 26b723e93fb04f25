#pragma once

#include <QMainWindow>
#include <QTimer>

#include "PullKey.h"

class QAction;
class QComboBox;
class QLabel;

namespace zarvopr::desktop {

class Companion;
class DetailPane;
class InboxView;

// The inbox window: the account in use with its switcher, the inbox list and
// the chosen pull request beside it, a banner for what went wrong and for
// pull requests the limit left out, and a countdown while the broker holds
// loading back. Everything is reachable from the keyboard.
class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  explicit MainWindow(Companion* companion, QWidget* parent = nullptr);

  InboxView* inboxView() const { return inbox_; }
  DetailPane* detailPane() const { return detail_; }
  QAction* autostartAction() const { return autostart_; }
  // Brings the window up with this pull request chosen.
  void showPull(const PullKey& key);
  void editRepositories();

 signals:
  // The window was shown or hidden (closing it to the tray hides it).
  void visibilityChanged(bool visible);
  // Closing was asked for and there is no tray to keep running in.
  void quitRequested();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 public:
  // With a tray the window closes to it; without one closing quits.
  void setClosesToTray(bool closes) { closesToTray_ = closes; }

 private:
  void buildMenus();
  void buildToolBar();
  void inboxLoaded();
  void identityChanged();
  void accountsChanged();
  void waitChanged();
  void showProblem(const QString& sentence);
  void chosen();

  Companion* companion_;
  InboxView* inbox_;
  DetailPane* detail_;
  QComboBox* accounts_;
  QAction* reload_;
  QAction* repositories_;
  QAction* autostart_;
  QLabel* wait_;
  QLabel* banner_;
  QLabel* limit_;
  QLabel* summary_;
  QTimer choose_;
  PullKey chosenKey_;
  bool closesToTray_ = false;
};

}  // namespace zarvopr::desktop
