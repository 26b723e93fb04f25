#pragma once

#include <QDBusAbstractInterface>
#include <QDBusConnection>
#include <QHash>
#include <QObject>

#include "PullKey.h"

namespace zarvopr::desktop {

// The desktop's notification service (org.freedesktop.Notifications) as a
// typed proxy, so that its signals connect like any other.
class NotificationServer : public QDBusAbstractInterface {
  Q_OBJECT

 public:
  explicit NotificationServer(const QDBusConnection& connection, QObject* parent = nullptr);

 signals:
  void ActionInvoked(uint id, const QString& action);
  void NotificationClosed(uint id, uint reason);
};

// One notification per new review request; activating it asks the app to
// show that pull request. Text from GitHub is escaped for servers that read
// markup in the body. Without a notification service nothing is shown and
// nothing fails.
class DesktopNotifications : public QObject {
  Q_OBJECT

 public:
  explicit DesktopNotifications(QDBusConnection connection, QObject* parent = nullptr);

  void reviewRequested(const PullKey& key, const QString& title, const QString& author);

 signals:
  void activated(const PullKey& key);

 private:
  void invoked(uint id, const QString& action);

  QDBusConnection connection_;
  NotificationServer* server_;
  // Escaped until the server has said it shows the body as it is.
  bool bodyMarkup_ = true;
  QHash<uint, PullKey> shown_;
};

}  // namespace zarvopr::desktop
