// zarvopr-desktop: the desktop companion of zarvopr-broker.

#include <QApplication>
#include <QCommandLineParser>
#include <QDBusConnection>

#include "DesktopApp.h"
#include "MainWindow.h"
#include "SingleInstance.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("zarvopr-desktop");
  QApplication::setApplicationDisplayName("ZarvoPR");
  QApplication::setApplicationVersion(ZARVOPR_VERSION);
  QApplication::setDesktopFileName("zarvopr-desktop");

  QCommandLineParser parser;
  parser.setApplicationDescription(
      "The pull requests waiting for you, with their checks, previews and reviews, through "
      "zarvopr-broker.");
  parser.addHelpOption();
  parser.addVersionOption();
  QCommandLineOption host(
      "github-host", "The GitHub host for links to pull requests (default: the broker's).", "HOST");
  QCommandLineOption hidden("hidden", "Start in the tray (as at login).");
  parser.addOption(host);
  parser.addOption(hidden);
  parser.process(app);

  QDBusConnection bus = QDBusConnection::sessionBus();
  zarvopr::desktop::SingleInstance instance(bus);
  if (!instance.claim()) return instance.activateRunning() ? 0 : 1;

  zarvopr::desktop::DesktopApp::Options options;
  options.githubHost = parser.value(host);
  options.hidden = parser.isSet(hidden);
  zarvopr::desktop::DesktopApp desktop(bus, options);
  QObject::connect(&instance, &zarvopr::desktop::SingleInstance::activated, desktop.window(),
                   [&desktop] { desktop.window()->showPull({}); });
  QObject::connect(&desktop, &zarvopr::desktop::DesktopApp::quit, &app, &QApplication::quit);
  QApplication::setQuitOnLastWindowClosed(false);
  desktop.start();
  return QApplication::exec();
}
