#include "SingleInstance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace zarvopr::desktop {

namespace {

constexpr QLatin1String kService("org.zarvopr.Desktop");
constexpr QLatin1String kPath("/org/zarvopr/Desktop");
constexpr QLatin1String kInterface("org.zarvopr.Desktop1");
constexpr int kActivateTimeout = 5000;

}  // namespace

SingleInstance::SingleInstance(QDBusConnection connection, QObject* parent)
    : QObject(parent), connection_(std::move(connection)) {}

SingleInstance::~SingleInstance() {
  if (!claimed_) return;
  connection_.unregisterObject(kPath);
  connection_.unregisterService(kService);
}

bool SingleInstance::claim() {
  if (!connection_.isConnected()) return true;
  if (!connection_.registerObject(kPath, this, QDBusConnection::ExportScriptableSlots))
    return false;
  // Never queued behind another owner: the first app keeps the name.
  auto reply =
      connection_.interface()->registerService(kService, QDBusConnectionInterface::DontQueueService,
                                               QDBusConnectionInterface::DontAllowReplacement);
  claimed_ = reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered;
  if (!claimed_) connection_.unregisterObject(kPath);
  return claimed_;
}

bool SingleInstance::activateRunning() {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Activate");
  // No service to start: only a running app is asked.
  call.setAutoStartService(false);
  return connection_.call(call, QDBus::Block, kActivateTimeout).type() ==
         QDBusMessage::ReplyMessage;
}

void SingleInstance::Activate() { emit activated(); }

}  // namespace zarvopr::desktop
