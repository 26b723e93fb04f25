#include "InboxModel.h"

#include <QFont>
#include <QPalette>

#include "StatusIcons.h"

namespace zarvopr::desktop {

namespace {

constexpr quintptr kSectionId = 0;

QDateTime activity(const ReviewRow& row) {
  auto when = row.updatedAt ? row.updatedAt : row.createdAt;
  if (!when) return {};
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(when->unixSeconds() * 1000.0), Qt::UTC);
}

QString compactChecks(const client::CheckCounts& counts) {
  QStringList parts;
  if (counts.success) parts << QStringLiteral("✓%1").arg(counts.success);
  if (counts.failure) parts << QStringLiteral("✗%1").arg(counts.failure);
  if (counts.pending) parts << QStringLiteral("•%1").arg(counts.pending);
  if (counts.unknown) parts << QStringLiteral("?%1").arg(counts.unknown);
  return parts.isEmpty() ? InboxModel::tr("no checks") : parts.join(' ');
}

QString previewsText(const InboxItem& item) {
  if (item.previews.empty()) return {};
  QString first = QString::fromStdString(item.previews.front().label);
  if (item.previews.size() == 1) return first;
  return InboxModel::tr("%1 +%2").arg(first).arg(item.previews.size() - 1);
}

}  // namespace

InboxModel::InboxModel(QObject* parent)
    : QAbstractItemModel(parent), clock_([] { return QDateTime::currentDateTimeUtc(); }) {}

void InboxModel::setContent(InboxContent content) {
  beginResetModel();
  content_ = std::move(content);
  positions_.clear();
  positions_.reserve(static_cast<qsizetype>(content_.rowCount));
  for (size_t section = 0; section < content_.sections.size(); ++section) {
    const auto& items = content_.sections[section].items;
    for (size_t row = 0; row < items.size(); ++row) {
      positions_.insert(items[row].key, {static_cast<int>(section), static_cast<int>(row)});
    }
  }
  endResetModel();
}

void InboxModel::clear() { setContent({}); }

void InboxModel::setClock(Clock clock) { clock_ = std::move(clock); }

const InboxItem* InboxModel::item(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != this || index.internalId() == kSectionId) {
    return nullptr;
  }
  const auto& items = content_.sections[index.internalId() - 1].items;
  return &items[static_cast<size_t>(index.row())];
}

const InboxItem* InboxModel::item(const PullKey& key) const {
  auto found = positions_.find(key);
  if (found == positions_.end()) return nullptr;
  return &content_.sections[static_cast<size_t>(found->first)]
              .items[static_cast<size_t>(found->second)];
}

QModelIndex InboxModel::indexOf(const PullKey& key, int column) const {
  auto found = positions_.find(key);
  if (found == positions_.end()) return {};
  return createIndex(found->second, column, static_cast<quintptr>(found->first) + 1);
}

bool InboxModel::isSection(const QModelIndex& index) const {
  return index.isValid() && index.internalId() == kSectionId;
}

size_t InboxModel::reviewRequestCount() const {
  for (const auto& section : content_.sections) {
    if (section.kind == client::InboxSection::reviewRequested) return section.items.size();
  }
  return 0;
}

QModelIndex InboxModel::index(int row, int column, const QModelIndex& parent) const {
  if (row < 0 || column < 0 || column >= ColumnCount) return {};
  if (!parent.isValid()) {
    if (static_cast<size_t>(row) >= content_.sections.size()) return {};
    return createIndex(row, column, kSectionId);
  }
  if (parent.internalId() != kSectionId || parent.column() != 0) return {};
  const auto& items = content_.sections[static_cast<size_t>(parent.row())].items;
  if (static_cast<size_t>(row) >= items.size()) return {};
  return createIndex(row, column, static_cast<quintptr>(parent.row()) + 1);
}

QModelIndex InboxModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalId() == kSectionId) return {};
  return createIndex(static_cast<int>(child.internalId() - 1), 0, kSectionId);
}

int InboxModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return static_cast<int>(content_.sections.size());
  if (parent.internalId() != kSectionId || parent.column() != 0) return 0;
  return static_cast<int>(content_.sections[static_cast<size_t>(parent.row())].items.size());
}

int InboxModel::columnCount(const QModelIndex&) const { return ColumnCount; }

QVariant InboxModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (index.internalId() == kSectionId) return sectionData(index.row(), index.column(), role);
  const InboxItem* row = item(index);
  return row ? rowData(*row, index.column(), role) : QVariant();
}

QVariant InboxModel::sectionData(int section, int column, int role) const {
  const auto& part = content_.sections[static_cast<size_t>(section)];
  if (role == Qt::BackgroundRole) return QPalette().brush(QPalette::Active, QPalette::Button);
  if (column != PullColumn) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
      return tr("%1 (%2)")
          .arg(QString::fromUtf8(client::sectionTitle(part.kind).data(),
                                 static_cast<qsizetype>(client::sectionTitle(part.kind).size())))
          .arg(part.items.size());
    case Qt::FontRole: {
      QFont font;
      font.setBold(true);
      return font;
    }
    case Qt::BackgroundRole:
      return QPalette().brush(QPalette::Active, QPalette::Button);
    default:
      return {};
  }
}

QVariant InboxModel::rowData(const InboxItem& item, int column, int role) const {
  if (role == TicketRole) return item.ticket;
  if (role == KeyRole) return QStringLiteral("%1#%2").arg(item.key.repository).arg(item.key.number);
  switch (column) {
    case PullColumn:
      if (role == Qt::DisplayRole) return item.key.display();
      break;
    case TitleColumn:
      if (role == Qt::DisplayRole) {
        return item.row.isDraft ? tr("Draft: %1").arg(item.title) : item.title;
      }
      if (role == Qt::FontRole && item.row.requested) {
        QFont font;
        font.setBold(true);
        return font;
      }
      if (role == Qt::ForegroundRole && item.row.isDraft) {
        return QPalette().brush(QPalette::Disabled, QPalette::Text);
      }
      break;
    case AuthorColumn:
      if (role == Qt::DisplayRole) return QStringLiteral("@") + item.author;
      break;
    case AgeColumn:
      if (role == Qt::DisplayRole) return age(activity(item.row), clock_());
      if (role == Qt::AccessibleTextRole) {
        auto when = activity(item.row);
        return when.isValid() ? tr("active %1 ago").arg(age(when, clock_())) : QString();
      }
      break;
    case ChecksColumn:
      if (role == Qt::DisplayRole) return compactChecks(item.checks);
      if (role == Qt::DecorationRole) return icons::buildStatus(item.row.buildStatus);
      if (role == Qt::AccessibleTextRole) return checksInWords(item.checks);
      break;
    case ReviewColumn:
      if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return reviewInWords(item);
      if (role == Qt::DecorationRole && item.row.viewerReview &&
          item.row.viewerReview->newComments) {
        return icons::newComments();
      }
      break;
    case PreviewColumn:
      if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return previewsText(item);
      break;
    default:
      break;
  }
  if (role == Qt::AccessibleTextRole) return rowData(item, column, Qt::DisplayRole);
  return {};
}

QVariant InboxModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case PullColumn:
      return tr("Pull request");
    case TitleColumn:
      return tr("Title");
    case AuthorColumn:
      return tr("Author");
    case AgeColumn:
      return tr("Active");
    case ChecksColumn:
      return tr("Checks");
    case ReviewColumn:
      return tr("Review");
    case PreviewColumn:
      return tr("Preview");
    default:
      return {};
  }
}

Qt::ItemFlags InboxModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  if (index.internalId() == kSectionId) return Qt::ItemIsEnabled;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QString InboxModel::age(const QDateTime& then, const QDateTime& now) {
  if (!then.isValid()) return {};
  qint64 seconds = then.secsTo(now);
  constexpr qint64 minute = 60;
  constexpr qint64 hour = 60 * minute;
  constexpr qint64 day = 24 * hour;
  if (seconds < minute) return tr("just now");
  if (seconds < hour) return tr("%1 min").arg(seconds / minute);
  if (seconds < day) return tr("%1 h").arg(seconds / hour);
  if (seconds < 60 * day) return tr("%1 d").arg(seconds / day);
  return tr("%1 mo").arg(seconds / (30 * day));
}

QString InboxModel::checksInWords(const client::CheckCounts& counts) {
  QStringList parts;
  if (counts.success) parts << tr("%n passing", nullptr, static_cast<int>(counts.success));
  if (counts.failure) parts << tr("%n failing", nullptr, static_cast<int>(counts.failure));
  if (counts.pending) parts << tr("%n pending", nullptr, static_cast<int>(counts.pending));
  if (counts.unknown) parts << tr("%n without a state", nullptr, static_cast<int>(counts.unknown));
  return parts.isEmpty() ? tr("no checks") : parts.join(QStringLiteral(", "));
}

QString InboxModel::reviewInWords(const InboxItem& item) {
  const auto& review = item.row.viewerReview;
  QString state;
  if (review) {
    switch (review->state) {
      case ViewerReview::State::approved:
        state = tr("approved");
        break;
      case ViewerReview::State::changesRequested:
        state = tr("changes requested");
        break;
      case ViewerReview::State::commented:
        state = tr("commented");
        break;
      case ViewerReview::State::dismissed:
        state = tr("dismissed");
        break;
    }
    if (review->newComments) state += tr(" · new comments");
    if (item.row.requested) state += tr(" · requested again");
  } else if (item.row.requested) {
    state = tr("requested");
  }
  return state;
}

}  // namespace zarvopr::desktop
