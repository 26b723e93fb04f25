#include "TimelineModel.h"

#include <QDateTime>
#include <QLocale>

#include "DisplayText.h"

namespace zarvopr::desktop {

namespace {

QString safe(const std::optional<std::string>& value) {
  return value ? text::line(*value) : QString();
}

QString reviewVerb(const std::optional<ViewerReview::State>& state) {
  if (!state) return TimelineModel::tr("reviewed");
  switch (*state) {
    case ViewerReview::State::approved:
      return TimelineModel::tr("approved");
    case ViewerReview::State::changesRequested:
      return TimelineModel::tr("requested changes");
    case ViewerReview::State::commented:
      return TimelineModel::tr("reviewed");
    case ViewerReview::State::dismissed:
      return TimelineModel::tr("reviewed (dismissed)");
  }
  return TimelineModel::tr("reviewed");
}

QString shortRevision(const std::optional<std::string>& revision) {
  return revision ? text::line(std::string_view(*revision).substr(0, 7)) : QString();
}

}  // namespace

TimelineModel::TimelineModel(QObject* parent) : QAbstractListModel(parent) {}

void TimelineModel::setEvents(std::vector<PullDetail::Event> events) {
  beginResetModel();
  rows_.clear();
  rows_.reserve(events.size());
  for (auto& event : events) {
    Row row;
    row.headline = headline(event);
    if (event.text) {
      row.text = text::block(*event.text);
      if (event.textTruncated) row.text += tr("\n… (cut short: the rest is on GitHub)");
    }
    row.event = std::move(event);
    rows_.push_back(std::move(row));
  }
  endResetModel();
}

void TimelineModel::clear() { setEvents({}); }

int TimelineModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant TimelineModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) return {};
  const Row& row = rows_[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return row.text.isEmpty() ? row.headline : row.headline + '\n' + row.text;
    case HeadlineRole:
      return row.headline;
    case KindRole: {
      auto kind = wireName(row.event.kind);
      return QString::fromLatin1(kind.data(), static_cast<qsizetype>(kind.size()));
    }
    default:
      return {};
  }
}

QString TimelineModel::whatHappened(const PullDetail::Event& event) {
  QString subject = safe(event.subject);
  switch (event.kind) {
    case PullDetail::Event::Kind::opened:
      return tr("opened this pull request");
    case PullDetail::Event::Kind::comment:
      return tr("commented");
    case PullDetail::Event::Kind::review: {
      QString verb = reviewVerb(event.reviewState);
      if (event.codeComments && *event.codeComments > 0) {
        verb += ' ' + tr("with %1").arg(
                          text::count(*event.codeComments, "code comment", "code comments"));
      }
      return verb;
    }
    case PullDetail::Event::Kind::commit:
      return tr("pushed %1").arg(shortRevision(event.revision));
    case PullDetail::Event::Kind::reviewRequested:
      return tr("requested a review from %1").arg(subject);
    case PullDetail::Event::Kind::reviewRequestRemoved:
      return tr("removed the review request for %1").arg(subject);
    case PullDetail::Event::Kind::readyForReview:
      return tr("marked this ready for review");
    case PullDetail::Event::Kind::convertedToDraft:
      return tr("converted this to a draft");
    case PullDetail::Event::Kind::forcePushed:
      return tr("force-pushed to %1").arg(shortRevision(event.revision));
    case PullDetail::Event::Kind::labeled:
      return tr("added the label %1").arg(subject);
    case PullDetail::Event::Kind::unlabeled:
      return tr("removed the label %1").arg(subject);
    case PullDetail::Event::Kind::assigned:
      return tr("assigned %1").arg(subject);
    case PullDetail::Event::Kind::merged:
      return tr("merged this as %1").arg(shortRevision(event.revision));
    case PullDetail::Event::Kind::closed:
      return tr("closed this");
    case PullDetail::Event::Kind::reopened:
      return tr("reopened this");
    case PullDetail::Event::Kind::reviewDismissed:
      return tr("dismissed a review");
  }
  return {};
}

QString TimelineModel::headline(const PullDetail::Event& event) {
  QString actor = event.actor ? QStringLiteral("@") + text::line(*event.actor) : tr("Someone");
  QString line = actor + ' ' + whatHappened(event);
  if (event.date) {
    auto when = QDateTime::fromMSecsSinceEpoch(
        static_cast<qint64>(event.date->unixSeconds() * 1000.0), Qt::UTC);
    line += QStringLiteral(" · ") + QLocale().toString(when.toLocalTime(), "d MMM yyyy, HH:mm");
  }
  return line;
}

}  // namespace zarvopr::desktop
