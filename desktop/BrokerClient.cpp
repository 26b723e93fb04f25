#include "BrokerClient.h"

#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QTimer>

#include "DisplayText.h"

namespace zarvopr::desktop {

namespace {

constexpr QLatin1String kService("org.zarvopr.Broker");
constexpr QLatin1String kPath("/org/zarvopr/Broker");
constexpr QLatin1String kInterface("org.zarvopr.Broker1");
constexpr QLatin1String kFailure("org.zarvopr.Broker1.Failure");

QString problemOf(const QDBusError& error) {
  switch (error.type()) {
    case QDBusError::AccessDenied:
      return BrokerClient::tr("The broker refused this app: it is not a trusted installation.");
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
      return BrokerClient::tr("The broker did not answer in time.");
    case QDBusError::ServiceUnknown:
    case QDBusError::NoServer:
      return BrokerClient::tr(
          "The broker is not available: is zarvopr-broker installed for this session?");
    case QDBusError::Disconnected:
      return BrokerClient::tr("Not connected to the session bus.");
    default:
      break;
  }
  if (error.name().startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn."))) {
    return BrokerClient::tr("The broker could not be started: %1").arg(text::line(error.message()));
  }
  return BrokerClient::tr("Cannot reach the broker: %1")
      .arg(text::line(error.message().isEmpty() ? error.name() : error.message()));
}

}  // namespace

BrokerClient::BrokerClient(QDBusConnection connection, QObject* parent)
    : QObject(parent),
      connection_(std::move(connection)),
      watcher_(new QDBusServiceWatcher(kService, connection_,
                                       QDBusServiceWatcher::WatchForOwnerChange, this)) {
  connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this, &BrokerClient::ownerChanged);
}

void BrokerClient::ownerChanged(const QString&, const QString& oldOwner, const QString&) {
  if (!server_.isEmpty() && oldOwner == server_) {
    server_.clear();
    emit brokerLost();
  }
}

void BrokerClient::noteServer(const QString& uniqueName) {
  // Errors from the bus itself come from its own name, not from a broker.
  if (!uniqueName.startsWith(':')) return;
  if (!server_.isEmpty() && uniqueName != server_) {
    server_ = uniqueName;
    emit brokerLost();
    return;
  }
  server_ = uniqueName;
}

QDBusMessage BrokerClient::method(const char* name) const {
  return QDBusMessage::createMethodCall(kService, kPath, kInterface, QLatin1String(name));
}

void BrokerClient::send(const QDBusMessage& message, int timeout, bool expectsData,
                        QObject* context, Done done) {
  QDBusPendingCall pending = connection_.asyncCall(message, timeout);
  QPointer<QObject> guard(context);
  auto finish = [this, guard, expectsData, done = std::move(done)](const QDBusMessage& answer) {
    BrokerReply reply;
    if (answer.type() == QDBusMessage::ErrorMessage) {
      if (answer.errorName() == kFailure) {
        noteServer(answer.service());
        reply.failure = answer.errorMessage();
      } else {
        reply.problem = problemOf(QDBusError(answer));
      }
    } else if (answer.type() == QDBusMessage::ReplyMessage) {
      noteServer(answer.service());
      const auto arguments = answer.arguments();
      if (expectsData) {
        if (arguments.size() == 1 && arguments.front().userType() == QMetaType::QString) {
          reply.data = arguments.front().toString().toUtf8();
        } else {
          reply.problem = tr("The broker sent a malformed reply.");
        }
      }
    } else {
      reply.problem = tr("The broker did not answer.");
    }
    if (guard) done(reply);
  };
  // A call that failed before it left (no bus) is finished already, and its
  // watcher would never say so.
  if (pending.isFinished()) {
    QTimer::singleShot(0, this, [pending, finish = std::move(finish)] { finish(pending.reply()); });
    return;
  }
  auto* watcher = new QDBusPendingCallWatcher(pending, this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [finish = std::move(finish)](QDBusPendingCallWatcher* call) {
            call->deleteLater();
            finish(call->reply());
          });
}

void BrokerClient::availableAccounts(QObject* context, Done done) {
  send(method("AvailableAccounts"), kReadTimeout, true, context, std::move(done));
}

void BrokerClient::selectAccount(const QString& login, const QString& expectedAccountID,
                                 QObject* context, Done done) {
  QDBusMessage message = method("SelectAccount");
  message << login << expectedAccountID;
  send(message, kReadTimeout, true, context, std::move(done));
}

void BrokerClient::setRepositories(const QStringList& repositories, const QString& login,
                                   const QString& expectedAccountID, QObject* context, Done done) {
  QDBusMessage message = method("SetRepositories");
  message << repositories << login << expectedAccountID;
  send(message, kWriteTimeout, false, context, std::move(done));
}

void BrokerClient::connectionInfo(QObject* context, Done done) {
  send(method("ConnectionInfo"), kReadTimeout, true, context, std::move(done));
}

void BrokerClient::loadInbox(const QString& login, const QString& expectedAccountID,
                             bool includeDeployments, QObject* context, Done done) {
  QDBusMessage message = method("LoadInbox");
  message << login << expectedAccountID << includeDeployments;
  send(message, kReadTimeout, true, context, std::move(done));
}

void BrokerClient::pullDetail(const QString& repository, qint64 number, const QString& pullID,
                              const QString& login, const QString& expectedAccountID,
                              QObject* context, Done done) {
  QDBusMessage message = method("PullDetail");
  message << repository << number << pullID << login << expectedAccountID;
  send(message, kReadTimeout, true, context, std::move(done));
}

void BrokerClient::pullAction(const QByteArray& action, const QString& repository, qint64 number,
                              const QString& pullID, const QString& login,
                              const QString& expectedAccountID, QObject* context, Done done) {
  QDBusMessage message = method("PullAction");
  message << action << repository << number << pullID << login << expectedAccountID;
  send(message, kWriteTimeout, false, context, std::move(done));
}

void BrokerClient::review(const QString& ticket, const QString& revision, const QString& verdict,
                          const QString& body, QObject* context, Done done) {
  QDBusMessage message = method("Review");
  message << ticket << revision << verdict << body;
  send(message, kReviewTimeout, false, context, std::move(done));
}

void BrokerClient::resolveUncertainApproval(const QString& ticket, const QString& revision,
                                            QObject* context, Done done) {
  QDBusMessage message = method("ResolveUncertainApproval");
  message << ticket << revision;
  send(message, kWriteTimeout, true, context, std::move(done));
}

}  // namespace zarvopr::desktop
