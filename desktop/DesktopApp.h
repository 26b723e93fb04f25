#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <memory>

namespace zarvopr::desktop {

class Autostart;
class BrokerClient;
class Companion;
class DesktopNotifications;
class MainWindow;
class TrayIcon;

// The whole app put together on one bus connection: the broker client, the
// companion, the window, the tray icon, the notifications and start at login.
class DesktopApp : public QObject {
  Q_OBJECT

 public:
  struct Options {
    // Empty: the broker's host.
    QString githubHost;
    // Start in the tray (at login), when there is one.
    bool hidden = false;
    // The XDG configuration folder for the autostart entry (tests).
    QString configHome;
  };

  DesktopApp(QDBusConnection connection, Options options, QObject* parent = nullptr);
  ~DesktopApp() override;
  DesktopApp(const DesktopApp&) = delete;
  DesktopApp& operator=(const DesktopApp&) = delete;

  void start();

  Companion* companion() const { return companion_; }
  MainWindow* window() const { return window_.get(); }
  TrayIcon* tray() const { return tray_; }
  DesktopNotifications* notifications() const { return notifications_; }

 signals:
  void quit();

 private:
  void updateWatched();
  void toggleAutostart(bool on);

  Options options_;
  BrokerClient* broker_;
  Companion* companion_;
  TrayIcon* tray_;
  DesktopNotifications* notifications_;
  std::unique_ptr<Autostart> autostart_;
  // A top-level window has no QObject parent.
  std::unique_ptr<MainWindow> window_;
};

}  // namespace zarvopr::desktop
