#pragma once

#include <QByteArray>
#include <QDBusConnection>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QDBusMessage;
class QDBusServiceWatcher;

namespace zarvopr::desktop {

// The outcome of one call: the record's JSON text, the broker's failure (its
// wire string), or a sentence saying why the broker could not be reached.
struct BrokerReply {
  QByteArray data;
  std::optional<QString> failure;
  std::optional<QString> problem;

  bool ok() const { return !failure && !problem; }
};

// The broker's interface over one bus connection, held for the app's whole
// life. Every call is asynchronous: it returns at once, and `done` runs later
// on this object's thread with the reply, exactly once, unless `context` has
// been destroyed by then. Nothing here blocks.
class BrokerClient : public QObject {
  Q_OBJECT

 public:
  // Reads take as long as the broker may legitimately take: every gh request
  // of a load may use its 35 s, and a load of many repositories makes
  // hundreds. Writes are never abandoned half way, and a review waits for a
  // person at the system's confirmation dialog.
  static constexpr int kReadTimeout = 15 * 60 * 1000;
  static constexpr int kWriteTimeout = 15 * 60 * 1000;
  static constexpr int kReviewTimeout = 60 * 60 * 1000;

  using Done = std::function<void(const BrokerReply&)>;

  explicit BrokerClient(QDBusConnection connection, QObject* parent = nullptr);

  void availableAccounts(QObject* context, Done done);
  void selectAccount(const QString& login, const QString& expectedAccountID, QObject* context,
                     Done done);
  void setRepositories(const QStringList& repositories, const QString& login,
                       const QString& expectedAccountID, QObject* context, Done done);
  void connectionInfo(QObject* context, Done done);
  void loadInbox(const QString& login, const QString& expectedAccountID, bool includeDeployments,
                 QObject* context, Done done);
  void pullDetail(const QString& repository, qint64 number, const QString& pullID,
                  const QString& login, const QString& expectedAccountID, QObject* context,
                  Done done);
  void pullAction(const QByteArray& action, const QString& repository, qint64 number,
                  const QString& pullID, const QString& login, const QString& expectedAccountID,
                  QObject* context, Done done);
  void review(const QString& ticket, const QString& revision, const QString& verdict,
              const QString& body, QObject* context, Done done);
  void resolveUncertainApproval(const QString& ticket, const QString& revision, QObject* context,
                                Done done);

  bool connected() const { return connection_.isConnected(); }

 signals:
  // The broker instance that served this client is gone (it exited, or a
  // reply came from another instance): every ticket it handed out is void.
  void brokerLost();

 private:
  QDBusMessage method(const char* name) const;
  void send(const QDBusMessage& message, int timeout, bool expectsData, QObject* context,
            Done done);
  void noteServer(const QString& uniqueName);
  void ownerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

  QDBusConnection connection_;
  QDBusServiceWatcher* watcher_;
  // The unique bus name of the broker that answered last.
  QString server_;
};

}  // namespace zarvopr::desktop
