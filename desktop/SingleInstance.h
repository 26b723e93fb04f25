#pragma once

#include <QDBusConnection>
#include <QObject>

namespace zarvopr::desktop {

// One app per session: the first takes the bus name org.zarvopr.Desktop;
// a second one started from the menu or at login asks it to show itself and
// leaves, as desktop users expect of an app with a tray icon.
class SingleInstance : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.zarvopr.Desktop1")

 public:
  explicit SingleInstance(QDBusConnection connection, QObject* parent = nullptr);
  ~SingleInstance() override;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when this process is the app of the session from now on.
  bool claim();
  // Asks the app of the session to show itself; false when none answered.
  bool activateRunning();

 public Q_SLOTS:
  Q_SCRIPTABLE void Activate();

 Q_SIGNALS:
  void activated();

 private:
  QDBusConnection connection_;
  bool claimed_ = false;
};

}  // namespace zarvopr::desktop
