#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <optional>

#include "InboxModel.h"
#include "PullKey.h"
#include "RefreshSchedule.h"
#include "RequestWatch.h"
#include "wire/PullAction.h"
#include "wire/PullDetail.h"
#include "wire/ReviewVerdict.h"

namespace zarvopr::desktop {

class BrokerClient;
struct BrokerReply;

// The account the app works as, as the broker last confirmed it.
struct Identity {
  QString login;
  QString accountID;
  QStringList repositories;

  bool known() const { return !login.isEmpty(); }
};

// Where a review of one pull request stands.
struct ReviewStatus {
  enum class Phase {
    idle,
    // Waiting for the person at the system's confirmation dialog.
    confirming,
    sending,
    done,
    failed,
    // The approval or change request may or may not have reached GitHub.
    uncertain,
    resolving,
  };
  Phase phase = Phase::idle;
  QString sentence;
  ReviewVerdict verdict = ReviewVerdict::comment;
  // The revision the review was about, for a later check on GitHub.
  QString revision;

  bool inFlight() const {
    return phase == Phase::confirming || phase == Phase::sending || phase == Phase::resolving;
  }
};

// A new review request, for a notification.
struct RequestNotice {
  PullKey key;
  QString title;
  QString author;
};

// What the app does, apart from its windows: one broker connection for its
// whole life, the inbox model and when it may be loaded, the account and the
// followed repositories, pull request detail, actions and reviews. Widgets
// call its operations and show what its signals report; every outcome a
// person should read is a sentence. Runs on the GUI thread; nothing blocks.
class Companion : public QObject {
  Q_OBJECT

 public:
  // `githubHost`, when not empty, is the GitHub host links to pull requests
  // are built for; otherwise the broker's own, else github.com.
  Companion(BrokerClient* broker, QString githubHost, QObject* parent = nullptr);

  InboxModel* inbox() { return &inbox_; }
  const Identity& identity() const { return identity_; }
  const QStringList& accounts() const { return accounts_; }
  QString githubHost() const;
  bool loading() const { return loading_; }
  // A load was asked for and waits until the broker allows it.
  bool loadPending() const { return pendingLoad_.isActive(); }
  bool acting(const PullKey& key) const { return acting_.contains(key); }
  ReviewStatus reviewStatus(const PullKey& key) const { return reviews_.value(key); }
  // Whole seconds until a load may go out (0: now) and why it waits.
  int secondsUntilLoad() const;
  RefreshSchedule::Hold loadHold() const;

  // Connects: the account in use, the signed-in accounts, then the inbox.
  void start();
  // Loads now, or as soon as the broker allows (a countdown runs meanwhile).
  void refresh();
  // While someone can see the result (window shown, tray icon present), the
  // inbox is reloaded every few minutes.
  void setWatched(bool watched);
  void selectAccount(const QString& login);
  void saveRepositories(const QStringList& repositories);
  void loadDetail(const PullKey& key);
  void act(const PullKey& key, const PullAction& action);
  // `revisionSeen` is the head the person looked at: a pull request that
  // moved on meanwhile is not reviewed.
  void review(const PullKey& key, const QString& revisionSeen, ReviewVerdict verdict,
              const QString& body);
  void resolveUncertain(const PullKey& key);

 signals:
  void identityChanged();
  void accountsChanged();
  void loadingChanged(bool loading);
  void inboxLoaded();
  // A sentence for the window's banner; empty clears it.
  void problem(const QString& sentence);
  // The countdown to the next possible load changed.
  void waitChanged();
  void detailLoaded(const PullKey& key, std::shared_ptr<const PullDetail> detail);
  void detailFailed(const PullKey& key, const QString& sentence);
  void actionFinished(const PullKey& key, bool ok, const QString& sentence);
  void reviewChanged(const PullKey& key);
  void repositoriesSaved();
  // `repository` is empty when the refusal names none.
  void repositoriesRefused(const QString& repository, const QString& sentence);
  void newReviewRequests(const QList<RequestNotice>& requests);

 private:
  using Clock = RefreshSchedule::Clock;

  void connectToBroker();
  void loadAccounts(int attempt);
  void loadNow();
  void loadFinished(const BrokerReply& reply);
  void pageRead(std::optional<InboxContent> content);
  void scheduleLoad();
  void armAutomatic();
  void adopt(const QByteArray& summary);
  void adoptPage(const InboxContent& content);
  void brokerLost();
  void setReview(const PullKey& key, const ReviewStatus& status);
  void reviewFinished(const PullKey& key, const BrokerReply& reply);
  QString explain(const BrokerReply& reply, const QString& afterUncertainty) const;

  BrokerClient* broker_;
  QString githubHost_;
  QString brokerHost_;
  InboxModel inbox_;
  Identity identity_;
  QStringList accounts_;
  RefreshSchedule schedule_;
  RequestWatch requests_;
  QTimer pendingLoad_;
  QTimer countdown_;
  QTimer automatic_;
  bool loading_ = false;
  bool watched_ = false;
  bool connecting_ = false;
  // The broker went away during a load: load again once it has failed.
  bool reloadAfterLoad_ = false;
  QSet<PullKey> acting_;
  QHash<PullKey, ReviewStatus> reviews_;
};

}  // namespace zarvopr::desktop
