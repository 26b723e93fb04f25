// zarvopr-desktop-start: the desktop app (its real windows and broker
// connection) from process start to the first painted inbox, for bench/desktop.
// Prints one JSON line and leaves:
//   painted      CLOCK_MONOTONIC seconds when the inbox view first painted rows
//   loadSent     when the app sent LoadInbox; loaded: when the model held the page
//   rssBefore    VmRSS (KiB) with the window up and no page yet (its first paint, or
//                the load going out if the page came first); rssAfter, hwmAfter: after
//                the paint of the page
//   rows

#include <time.h>

#include <QApplication>
#include <QDBusConnection>
#include <QFile>
#include <QTimer>
#include <cstdio>

#include "Companion.h"
#include "DesktopApp.h"
#include "InboxView.h"
#include "MainWindow.h"

namespace {

double monotonic() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

long statusKiB(const char* key) {
  QFile status("/proc/self/status");
  if (!status.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith(key))
      return line.mid(static_cast<qsizetype>(strlen(key))).trimmed().split(' ')[0].toLong();
  }
  return -1;
}

// Notes the first paint of the inbox view once it has rows to show.
class FirstPaint : public QObject {
 public:
  FirstPaint(zarvopr::desktop::DesktopApp* app) : app_(app) {}

  double loadSent = 0, loaded = 0, painted = 0;
  long rssBefore = 0;
  bool emptyPainted = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && loaded == 0 && !emptyPainted) {
      // The window's own cost is not the page's: count from here.
      emptyPainted = true;
      QTimer::singleShot(0, qApp, [this] {
        if (loaded == 0) rssBefore = statusKiB("VmRSS:");
      });
    }
    if (event->type() == QEvent::Paint && painted == 0 && loaded > 0) {
      painted = monotonic();
      QTimer::singleShot(0, qApp, [this] { finish(); });
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void finish() {
    std::printf(
        "{\"loadSent\": %.6f, \"loaded\": %.6f, \"painted\": %.6f, \"rssBefore\": %ld, "
        "\"rssAfter\": %ld, \"hwmAfter\": %ld, \"rows\": %zu}\n",
        loadSent, loaded, painted, rssBefore, statusKiB("VmRSS:"), statusKiB("VmHWM:"),
        app_->companion()->inbox()->content().rowCount);
    std::fflush(stdout);
    QApplication::quit();
  }

  zarvopr::desktop::DesktopApp* app_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  zarvopr::desktop::DesktopApp app(QDBusConnection::sessionBus(), {});
  FirstPaint watch(&app);
  app.window()->inboxView()->viewport()->installEventFilter(&watch);
  QObject::connect(app.companion(), &zarvopr::desktop::Companion::loadingChanged, &watch,
                   [&watch](bool loading) {
                     if (loading && watch.loadSent == 0) {
                       watch.loadSent = monotonic();
                       if (watch.rssBefore == 0) watch.rssBefore = statusKiB("VmRSS:");
                     }
                   });
  QObject::connect(app.companion(), &zarvopr::desktop::Companion::inboxLoaded, &watch,
                   [&watch, &app] {
                     if (app.companion()->inbox()->content().rowCount > 0)
                       watch.loaded = monotonic();
                   });
  QObject::connect(app.companion(), &zarvopr::desktop::Companion::problem, &watch,
                   [](const QString& sentence) {
                     if (sentence.isEmpty()) return;
                     std::fprintf(stderr, "%s\n", qPrintable(sentence));
                     QApplication::exit(1);
                   });
  app.start();
  return QApplication::exec();
}
