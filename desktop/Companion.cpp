#include "Companion.h"

#include <QFutureWatcher>
#include <QtConcurrent/QtConcurrentRun>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <type_traits>

#include "BrokerClient.h"
#include "BrokerRecords.h"
#include "DisplayText.h"
#include "FailureExplanation.h"
#include "FailureFacts.h"
#include "PullActionJson.h"
#include "wire/RepositoryName.h"
#include "wire/Text.h"

namespace zarvopr::desktop {

namespace {

constexpr size_t kMaxRepositories = 20;
constexpr size_t kMaxReviewCharacters = 60000;
constexpr int kAccountAttempts = 3;
constexpr int kAccountRetryMs = 2000;

std::string utf8(const QString& text) { return text.toStdString(); }

// Reads a reply away from the GUI thread (a page can be megabytes) and hands
// the result back on it, unless `context` is gone.
template <typename Work, typename Done>
void inBackground(QObject* context, Work work, Done done) {
  using Result = std::invoke_result_t<Work>;
  auto* watcher = new QFutureWatcher<Result>(context);
  QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                   [watcher, done = std::move(done)]() mutable {
                     watcher->deleteLater();
                     done(watcher->future().takeResult());
                   });
  watcher->setFuture(QtConcurrent::run(std::move(work)));
}

// A page is read on a worker thread, whose arena keeps the freed tree and
// reply; handing that back keeps a 10,000-row inbox from holding it for good.
void releaseFreedMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

QString verdictWire(ReviewVerdict verdict) {
  switch (verdict) {
    case ReviewVerdict::approve:
      return QStringLiteral("approve");
    case ReviewVerdict::requestChanges:
      return QStringLiteral("requestChanges");
    case ReviewVerdict::comment:
      break;
  }
  return QStringLiteral("comment");
}

// "the approval", "the change request", "the review comment".
QString reviewNoun(ReviewVerdict verdict) {
  switch (verdict) {
    case ReviewVerdict::approve:
      return Companion::tr("the approval");
    case ReviewVerdict::requestChanges:
      return Companion::tr("the change request");
    case ReviewVerdict::comment:
      break;
  }
  return Companion::tr("the review comment");
}

QString actionDone(const PullAction& action, const QString& pull, const QString& login) {
  struct Words {
    const QString& pull;
    const QString& login;
    QString operator()(const PullAction::Comment&) const {
      return Companion::tr("Commented on %1 as @%2.").arg(pull, login);
    }
    QString operator()(const PullAction::RerequestReviews& request) const {
      return Companion::tr("Asked for reviews again on %1 as @%2 (%3).")
          .arg(pull, login)
          .arg(request.users.size() + request.teams.size());
    }
    QString operator()(const PullAction::RerunFailedJobs& rerun) const {
      return Companion::tr("Re-running the failed jobs of run %3 of %1 as @%2.")
          .arg(pull, login)
          .arg(rerun.runID);
    }
    QString operator()(const PullAction::Close&) const {
      return Companion::tr("Closed %1 as @%2.").arg(pull, login);
    }
  };
  return std::visit(Words{pull, login}, action.value);
}

}  // namespace

Companion::Companion(BrokerClient* broker, QString githubHost, QObject* parent)
    : QObject(parent), broker_(broker), githubHost_(std::move(githubHost)) {
  pendingLoad_.setSingleShot(true);
  connect(&pendingLoad_, &QTimer::timeout, this, [this] {
    countdown_.stop();
    emit waitChanged();
    if (!loading_) loadNow();
  });
  countdown_.setInterval(1000);
  connect(&countdown_, &QTimer::timeout, this, &Companion::waitChanged);
  automatic_.setSingleShot(true);
  connect(&automatic_, &QTimer::timeout, this, [this] {
    if (watched_) refresh();
  });
  connect(broker_, &BrokerClient::brokerLost, this, &Companion::brokerLost);
}

QString Companion::githubHost() const {
  if (!githubHost_.isEmpty()) return githubHost_;
  return brokerHost_.isEmpty() ? QStringLiteral("github.com") : brokerHost_;
}

int Companion::secondsUntilLoad() const {
  auto now = Clock::now();
  auto wait = schedule_.next(now).at - now;
  if (wait <= Clock::duration::zero()) return 0;
  return static_cast<int>(
      (std::chrono::duration_cast<std::chrono::milliseconds>(wait).count() + 999) / 1000);
}

RefreshSchedule::Hold Companion::loadHold() const { return schedule_.next(Clock::now()).hold; }

QString Companion::explain(const BrokerReply& reply, const QString& afterUncertainty) const {
  if (reply.problem) return *reply.problem;
  client::Remedies remedies;
  remedies.reloadInbox = utf8(tr("reload the inbox (F5)"));
  remedies.checkAccount = utf8(tr("check the account at the top of the window"));
  remedies.resolveApproval = utf8(afterUncertainty);
  return text::sentence(client::explainFailure(utf8(reply.failure.value_or("")), remedies));
}

// The inbox first: its page names the account and the followed
// repositories, so nothing else stands between the start and the first page.
void Companion::start() { refresh(); }

// What a page does not say (the GitHub host), or, after a failed load, what
// it cannot (the gh found); then the signed-in accounts. Only while no load
// runs: the broker refuses these meanwhile.
void Companion::connectToBroker() {
  if (connecting_) return;
  connecting_ = true;
  broker_->connectionInfo(this, [this](const BrokerReply& reply) {
    connecting_ = false;
    if (!reply.ok()) {
      emit problem(explain(reply, {}));
      return;
    }
    adopt(reply.data);
    if (accounts_.isEmpty()) loadAccounts(0);
  });
}

// The broker lists accounts only while no load runs: after a page.
void Companion::loadAccounts(int attempt) {
  broker_->availableAccounts(this, [this, attempt](const BrokerReply& reply) {
    if (reply.failure && reply.failure == QLatin1String("busy") && attempt + 1 < kAccountAttempts) {
      QTimer::singleShot(kAccountRetryMs, this, [this, attempt] { loadAccounts(attempt + 1); });
      return;
    }
    if (reply.ok()) {
      if (auto choices = client::records::readAccountChoices(
              std::string_view(reply.data.constData(), static_cast<size_t>(reply.data.size())))) {
        accounts_.clear();
        for (const auto& login : choices->logins) accounts_ << text::line(login);
        emit accountsChanged();
      }
    }
  });
}

void Companion::adopt(const QByteArray& summary) {
  auto read = client::records::readConnectionSummary(
      std::string_view(summary.constData(), static_cast<size_t>(summary.size())));
  if (!read) return;
  identity_.login = QString::fromStdString(read->account);
  identity_.accountID = QString::fromStdString(read->accountID.value_or(""));
  identity_.repositories.clear();
  for (const auto& repository : read->repositories) {
    identity_.repositories << QString::fromStdString(repository);
  }
  if (read->cliEnvironment && read->cliEnvironment->githubHost) {
    brokerHost_ = text::line(*read->cliEnvironment->githubHost);
  }
  emit identityChanged();
}

void Companion::refresh() {
  if (loading_ || pendingLoad_.isActive()) return;
  scheduleLoad();
}

void Companion::scheduleLoad() {
  auto now = Clock::now();
  auto next = schedule_.next(now);
  if (next.hold == RefreshSchedule::Hold::none) {
    loadNow();
    return;
  }
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next.at - now);
  pendingLoad_.start(static_cast<int>(std::max<qint64>(0, wait.count())));
  countdown_.start();
  emit waitChanged();
}

void Companion::loadNow() {
  loading_ = true;
  automatic_.stop();
  emit loadingChanged(true);
  schedule_.loadSent(Clock::now());
  broker_->loadInbox(identity_.login, identity_.accountID, true, this,
                     [this](const BrokerReply& reply) { loadFinished(reply); });
}

void Companion::loadFinished(const BrokerReply& reply) {
  if (reply.ok()) {
    inBackground(
        this, [data = reply.data] { return InboxContent::read(data); },
        [this](std::optional<InboxContent> content) { pageRead(std::move(content)); });
    return;
  }
  loading_ = false;
  emit loadingChanged(false);
  armAutomatic();
  if (reloadAfterLoad_) {
    reloadAfterLoad_ = false;
    scheduleLoad();
    return;
  }
  if (reply.problem) {
    emit problem(*reply.problem);
    return;
  }
  auto facts = client::FailureFacts::read(utf8(*reply.failure));
  if (facts.issue == "refreshTooSoon") {
    // Another client loaded moments ago; this load waits its turn.
    schedule_.tooSoon(Clock::now());
    scheduleLoad();
    return;
  }
  emit problem(explain(reply, {}));
  if (!identity_.known()) connectToBroker();
  if (facts.issue == "throttled") {
    double left = facts.resumesAt
                      ? facts.resumesAt->unixSeconds() -
                            static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0
                      : 120.0;
    schedule_.throttled(Clock::now() + std::chrono::milliseconds(static_cast<qint64>(
                                           std::clamp(left, 0.0, 3600.0) * 1000.0)));
    scheduleLoad();
  } else if (facts.issue == "locked" || facts.issue == "busy" ||
             facts.issue == "transportUnavailable") {
    scheduleLoad();
  } else if (facts.issue == "differentAccounts") {
    // The session decides again from gh's active account.
    identity_ = {};
    emit identityChanged();
    scheduleLoad();
  }
}

void Companion::pageRead(std::optional<InboxContent> content) {
  loading_ = false;
  emit loadingChanged(false);
  armAutomatic();
  if (!content) {
    emit problem(tr("The broker's inbox could not be read: it is not an inbox page."));
    return;
  }
  adoptPage(*content);
  QList<RequestNotice> notices;
  for (const InboxItem* item : requests_.update(*content)) {
    notices.append({item->key, item->title, item->author});
  }
  inbox_.setContent(std::move(*content));
  releaseFreedMemory();
  emit problem({});
  emit inboxLoaded();
  if (!notices.isEmpty()) emit newReviewRequests(notices);
  if (accounts_.isEmpty()) connectToBroker();
}

void Companion::adoptPage(const InboxContent& content) {
  if (content.account.isEmpty()) return;
  Identity page{content.account, content.accountID, content.repositories};
  if (page.login == identity_.login && page.accountID == identity_.accountID &&
      page.repositories == identity_.repositories) {
    return;
  }
  identity_ = page;
  emit identityChanged();
}

void Companion::armAutomatic() {
  if (!watched_ || loading_) return;
  auto now = Clock::now();
  auto due =
      std::chrono::duration_cast<std::chrono::milliseconds>(schedule_.automaticDue(now) - now);
  automatic_.start(static_cast<int>(std::max<qint64>(0, due.count())));
}

void Companion::setWatched(bool watched) {
  if (watched == watched_) return;
  watched_ = watched;
  if (watched_) {
    armAutomatic();
  } else {
    automatic_.stop();
  }
}

void Companion::brokerLost() {
  // A new broker knows none of the old one's tickets and keeps no spacing;
  // the next call starts it, and the identity passed along is adopted.
  emit problem(tr("The broker restarted: reconnecting and reloading the inbox."));
  schedule_.spacingLifted();
  pendingLoad_.stop();
  countdown_.stop();
  if (loading_) {
    reloadAfterLoad_ = true;
  } else {
    refresh();
  }
}

void Companion::selectAccount(const QString& login) {
  if (login.compare(identity_.login, Qt::CaseInsensitive) == 0) return;
  broker_->selectAccount(login, {}, this, [this](const BrokerReply& reply) {
    if (!reply.ok()) {
      emit problem(explain(reply, {}));
      emit identityChanged();
      return;
    }
    adopt(reply.data);
    schedule_.spacingLifted();
    requests_.reset();
    reviews_.clear();
    inbox_.clear();
    emit inboxLoaded();
    pendingLoad_.stop();
    refresh();
  });
}

void Companion::saveRepositories(const QStringList& repositories) {
  std::vector<std::string> list;
  bool refused = false;
  for (const auto& entry : repositories) {
    std::string name = utf8(entry);
    if (!RepositoryName::isValid(name)) {
      emit repositoriesRefused(entry, tr("Not a repository name: use OWNER/REPO."));
      refused = true;
    }
    list.push_back(std::move(name));
  }
  if (refused) return;
  if (list.size() > kMaxRepositories) {
    emit repositoriesRefused({},
                             tr("At most %1 repositories can be followed.").arg(kMaxRepositories));
    return;
  }
  broker_->setRepositories(
      repositories, identity_.login, identity_.accountID, this,
      [this, list = std::move(list)](const BrokerReply& reply) {
        if (!reply.ok()) {
          auto facts =
              client::FailureFacts::read(reply.failure ? utf8(*reply.failure) : std::string());
          QString repository = QString::fromStdString(facts.repository.value_or(""));
          emit repositoriesRefused(repository, explain(reply, {}));
          return;
        }
        identity_.repositories.clear();
        if (!list.empty()) {
          for (const auto& name : canonicalRepositoryList(list)) {
            identity_.repositories << QString::fromStdString(name.value());
          }
        }
        emit identityChanged();
        emit repositoriesSaved();
        schedule_.spacingLifted();
        requests_.reset();
        inbox_.clear();
        emit inboxLoaded();
        pendingLoad_.stop();
        refresh();
      });
}

void Companion::loadDetail(const PullKey& key) {
  const InboxItem* item = inbox_.item(key);
  if (item == nullptr || !item->row.pullID) {
    emit detailFailed(key, tr("%1 is not in the inbox any more.").arg(key.display()));
    return;
  }
  broker_->pullDetail(
      key.repository, key.number, QString::fromStdString(*item->row.pullID), identity_.login,
      identity_.accountID, this, [this, key](const BrokerReply& reply) {
        if (!reply.ok()) {
          emit detailFailed(key, explain(reply, {}));
          return;
        }
        inBackground(
            this,
            [data = reply.data] {
              return client::records::readPullDetail(
                  std::string_view(data.constData(), static_cast<size_t>(data.size())));
            },
            [this, key](std::optional<client::records::Reading<PullDetail>> detail) {
              if (!detail) {
                emit detailFailed(key, tr("The broker's answer could not be read."));
                return;
              }
              emit detailLoaded(key, std::make_shared<const PullDetail>(std::move(detail->record)));
            });
      });
}

void Companion::act(const PullKey& key, const PullAction& action) {
  if (acting_.contains(key)) return;
  const InboxItem* item = inbox_.item(key);
  if (item == nullptr || !item->row.pullID) {
    emit actionFinished(key, false, tr("%1 is not in the inbox any more.").arg(key.display()));
    return;
  }
  if (!action.isValid()) {
    emit actionFinished(key, false, tr("This cannot be sent as it is."));
    return;
  }
  acting_.insert(key);
  QString login = identity_.login;
  broker_->pullAction(
      QByteArray::fromStdString(client::encode(action)), key.repository, key.number,
      QString::fromStdString(*item->row.pullID), login, identity_.accountID, this,
      [this, key, action, login](const BrokerReply& reply) {
        acting_.remove(key);
        if (!reply.ok()) {
          emit actionFinished(
              key, false,
              explain(reply, tr("look at the pull request on GitHub before trying again")));
          return;
        }
        emit actionFinished(key, true, actionDone(action, key.display(), login));
        loadDetail(key);
      });
}

void Companion::setReview(const PullKey& key, const ReviewStatus& status) {
  reviews_.insert(key, status);
  emit reviewChanged(key);
}

void Companion::review(const PullKey& key, const QString& revisionSeen, ReviewVerdict verdict,
                       const QString& body) {
  ReviewStatus status = reviews_.value(key);
  if (status.inFlight()) return;
  status.verdict = verdict;
  const InboxItem* item = inbox_.item(key);
  auto refuse = [&](const QString& sentence) {
    status.phase = ReviewStatus::Phase::failed;
    status.sentence = sentence;
    setReview(key, status);
  };
  if (item == nullptr) {
    return refuse(tr("%1 is not in the inbox any more: reload the inbox (F5).").arg(key.display()));
  }
  QString revision = QString::fromStdString(item->row.revision);
  if (revision != revisionSeen) {
    return refuse(
        tr("%1 changed since you looked at it: look again before reviewing.").arg(key.display()));
  }
  std::string written = utf8(body);
  if (verdict != ReviewVerdict::approve && zarvopr::text::isBlank(written)) {
    return refuse(tr("Write what you want to say first."));
  }
  if (zarvopr::text::longerThan(written, kMaxReviewCharacters)) {
    return refuse(
        tr("The review is longer than GitHub takes (%L1 characters).").arg(kMaxReviewCharacters));
  }
  status.revision = revision;
  if (verdict == ReviewVerdict::comment) {
    status.phase = ReviewStatus::Phase::sending;
    status.sentence = tr("Sending the review comment…");
  } else {
    status.phase = ReviewStatus::Phase::confirming;
    status.sentence = tr("Waiting for you to confirm in the system's dialog…");
  }
  setReview(key, status);
  broker_->review(item->ticket, revision, verdictWire(verdict), body, this,
                  [this, key](const BrokerReply& reply) { reviewFinished(key, reply); });
}

void Companion::reviewFinished(const PullKey& key, const BrokerReply& reply) {
  ReviewStatus status = reviews_.value(key);
  const QString pull = key.display();
  const QString login = identity_.login;
  if (reply.ok()) {
    status.phase = ReviewStatus::Phase::done;
    switch (status.verdict) {
      case ReviewVerdict::approve:
        status.sentence = tr("Approved %1 as @%2.").arg(pull, login);
        break;
      case ReviewVerdict::requestChanges:
        status.sentence = tr("Requested changes on %1 as @%2.").arg(pull, login);
        break;
      case ReviewVerdict::comment:
        status.sentence = tr("Sent a review comment on %1 as @%2.").arg(pull, login);
        break;
    }
    return setReview(key, status);
  }
  std::string issue =
      reply.failure ? client::FailureFacts::read(utf8(*reply.failure)).issue : std::string();
  bool approval = status.verdict != ReviewVerdict::comment;
  if (issue == "previouslyApproved") {
    status.phase = ReviewStatus::Phase::done;
    status.sentence =
        tr("You already approved this revision of %1: nothing was sent again.").arg(pull);
    return setReview(key, status);
  }
  // A broker that went away or gave up mid-call may have sent it already.
  bool unknown = issue == "uncertainSubmission" || issue == "transportUnavailable" ||
                 reply.problem.has_value();
  if (unknown && approval) {
    status.phase = ReviewStatus::Phase::uncertain;
    status.sentence = tr("It is not known whether GitHub received %1 of %2: use Check on GitHub.")
                          .arg(reviewNoun(status.verdict), pull);
    if (reply.problem) status.sentence = *reply.problem + ' ' + status.sentence;
    return setReview(key, status);
  }
  status.phase = ReviewStatus::Phase::failed;
  if (unknown) {
    status.sentence =
        tr("It is not known whether GitHub received the review comment on %1: look on GitHub "
           "before sending it again.")
            .arg(pull);
  } else {
    status.sentence = explain(reply, {});
  }
  setReview(key, status);
  // Tickets of an old snapshot are void: a fresh page gives new ones.
  if (issue == "snapshotExpired" || issue == "locked") refresh();
}

void Companion::resolveUncertain(const PullKey& key) {
  ReviewStatus status = reviews_.value(key);
  if (status.phase != ReviewStatus::Phase::uncertain) return;
  const InboxItem* item = inbox_.item(key);
  if (item == nullptr) {
    status.sentence = tr("%1 is not in the inbox any more: reload the inbox (F5) and check again.")
                          .arg(key.display());
    return setReview(key, status);
  }
  if (QString::fromStdString(item->row.revision) != status.revision) {
    status.phase = ReviewStatus::Phase::failed;
    status.sentence = tr("%1 changed since: look at it on GitHub to see whether %2 arrived.")
                          .arg(key.display(), reviewNoun(status.verdict));
    return setReview(key, status);
  }
  status.phase = ReviewStatus::Phase::resolving;
  status.sentence = tr("Checking on GitHub…");
  setReview(key, status);
  broker_->resolveUncertainApproval(
      item->ticket, status.revision, this, [this, key](const BrokerReply& reply) {
        ReviewStatus status = reviews_.value(key);
        const QString pull = key.display();
        std::optional<UncertainApprovalResolution> resolution;
        if (reply.ok()) {
          resolution = client::records::readResolution(
              std::string_view(reply.data.constData(), static_cast<size_t>(reply.data.size())));
        }
        if (!resolution) {
          status.phase = ReviewStatus::Phase::uncertain;
          status.sentence = reply.ok() ? tr("The broker's answer could not be read.")
                                       : explain(reply, tr("try Check on GitHub again"));
          setReview(key, status);
          if (reply.failure &&
              client::FailureFacts::read(utf8(*reply.failure)).issue == "snapshotExpired") {
            refresh();
          }
          return;
        }
        if (resolution->approved) {
          status.phase = ReviewStatus::Phase::done;
          status.sentence =
              tr("GitHub shows %1 of %2: it was sent.").arg(reviewNoun(status.verdict), pull);
        } else {
          status.phase = ReviewStatus::Phase::idle;
          status.sentence =
              tr("GitHub does not show %1 of %2: it was not sent, and you can send it again.")
                  .arg(reviewNoun(status.verdict), pull);
        }
        setReview(key, status);
      });
}

}  // namespace zarvopr::desktop
