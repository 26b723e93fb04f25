#include "DesktopApp.h"

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMessageBox>

#include "Autostart.h"
#include "BrokerClient.h"
#include "Companion.h"
#include "DesktopNotifications.h"
#include "MainWindow.h"
#include "TrayIcon.h"

namespace zarvopr::desktop {

DesktopApp::DesktopApp(QDBusConnection connection, Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      broker_(new BrokerClient(connection, this)),
      companion_(new Companion(broker_, options_.githubHost, this)),
      tray_(new TrayIcon(this)),
      notifications_(new DesktopNotifications(connection, this)),
      autostart_(std::make_unique<Autostart>(options_.configHome)),
      window_(std::make_unique<MainWindow>(companion_)) {
  window_->setClosesToTray(tray_->available());
  window_->autostartAction()->setChecked(autostart_->isEnabled());
  connect(window_->autostartAction(), &QAction::toggled, this, &DesktopApp::toggleAutostart);
  connect(window_.get(), &MainWindow::quitRequested, this, &DesktopApp::quit);
  connect(window_.get(), &MainWindow::visibilityChanged, this, &DesktopApp::updateWatched);
  connect(tray_, &TrayIcon::toggleWindow, this, [this] {
    if (window_->isVisible()) {
      window_->hide();
    } else {
      window_->show();
      window_->raise();
      window_->activateWindow();
    }
  });
  tray_->menu()->addAction(tr("&Open ZarvoPR"), window_.get(), [this] {
    window_->show();
    window_->raise();
  });
  tray_->menu()->addAction(tr("&Reload"), companion_, &Companion::refresh);
  tray_->menu()->addSeparator();
  tray_->menu()->addAction(tr("&Quit"), this, &DesktopApp::quit);
  connect(companion_, &Companion::inboxLoaded, this, [this] {
    tray_->setReviewRequests(static_cast<int>(companion_->inbox()->reviewRequestCount()));
  });
  connect(companion_, &Companion::newReviewRequests, this,
          [this](const QList<RequestNotice>& requests) {
            for (const auto& request : requests) {
              notifications_->reviewRequested(request.key, request.title, request.author);
            }
          });
  connect(notifications_, &DesktopNotifications::activated, window_.get(), &MainWindow::showPull);
}

DesktopApp::~DesktopApp() = default;

void DesktopApp::start() {
  if (!(options_.hidden && tray_->available())) window_->show();
  updateWatched();
  companion_->start();
}

void DesktopApp::updateWatched() {
  companion_->setWatched(window_->isVisible() || tray_->available());
}

void DesktopApp::toggleAutostart(bool on) {
  QString error;
  bool done = on ? autostart_->enable(QCoreApplication::applicationFilePath(), &error)
                 : autostart_->disable(&error);
  if (done) return;
  QSignalBlocker quiet(window_->autostartAction());
  window_->autostartAction()->setChecked(autostart_->isEnabled());
  auto* box = new QMessageBox(QMessageBox::Warning, tr("Start at login"),
                              tr("The login entry could not be changed: %1").arg(error),
                              QMessageBox::Ok, window_.get());
  box->setTextFormat(Qt::PlainText);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

}  // namespace zarvopr::desktop
