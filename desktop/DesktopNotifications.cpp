#include "DesktopNotifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include "DisplayText.h"

namespace zarvopr::desktop {

namespace {

constexpr QLatin1String kService("org.freedesktop.Notifications");
constexpr QLatin1String kPath("/org/freedesktop/Notifications");

}  // namespace

NotificationServer::NotificationServer(const QDBusConnection& connection, QObject* parent)
    : QDBusAbstractInterface(kService, kPath, "org.freedesktop.Notifications", connection, parent) {
}

DesktopNotifications::DesktopNotifications(QDBusConnection connection, QObject* parent)
    : QObject(parent),
      connection_(std::move(connection)),
      server_(new NotificationServer(connection_, this)) {
  connect(server_, &NotificationServer::ActionInvoked, this, &DesktopNotifications::invoked);
  connect(server_, &NotificationServer::NotificationClosed, this,
          [this](uint id, uint) { shown_.remove(id); });
  auto* capabilities =
      new QDBusPendingCallWatcher(connection_.asyncCall(QDBusMessage::createMethodCall(
                                      kService, kPath, kService, "GetCapabilities")),
                                  this);
  connect(capabilities, &QDBusPendingCallWatcher::finished, this,
          [this](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            QDBusPendingReply<QStringList> reply = *call;
            if (reply.isValid()) bodyMarkup_ = reply.value().contains("body-markup");
          });
}

void DesktopNotifications::reviewRequested(const PullKey& key, const QString& title,
                                           const QString& author) {
  QString body = tr("%1\nby @%2").arg(title, author);
  if (bodyMarkup_) body = text::markupEscaped(body);
  QDBusMessage notify = QDBusMessage::createMethodCall(kService, kPath, kService, "Notify");
  QVariantMap hints{{"desktop-entry", QStringLiteral("zarvopr-desktop")},
                    {"category", QStringLiteral("presence")}};
  notify << QStringLiteral("ZarvoPR") << uint(0) << QStringLiteral("zarvopr-desktop")
         << tr("Review requested: %1").arg(key.display()) << body
         << QStringList{QStringLiteral("default"), tr("Open")} << hints << -1;
  auto* call = new QDBusPendingCallWatcher(connection_.asyncCall(notify), this);
  connect(call, &QDBusPendingCallWatcher::finished, this,
          [this, key](QDBusPendingCallWatcher* watcher) {
            watcher->deleteLater();
            QDBusPendingReply<uint> reply = *watcher;
            if (reply.isValid()) shown_.insert(reply.value(), key);
          });
}

void DesktopNotifications::invoked(uint id, const QString& action) {
  auto found = shown_.find(id);
  if (found == shown_.end() || action != QLatin1String("default")) return;
  PullKey key = *found;
  shown_.erase(found);
  emit activated(key);
}

}  // namespace zarvopr::desktop
