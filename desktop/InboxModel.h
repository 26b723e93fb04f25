#pragma once

#include <QAbstractItemModel>
#include <QDateTime>
#include <QHash>
#include <functional>

#include "InboxContent.h"

namespace zarvopr::desktop {

// The inbox as a two-level tree: the sections at the top, their pull
// requests below. One model serves the largest page (10,000 rows) to one
// view; nothing here is a widget. All text it hands out is plain text.
class InboxModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  enum Column {
    PullColumn,
    TitleColumn,
    AuthorColumn,
    AgeColumn,
    ChecksColumn,
    ReviewColumn,
    PreviewColumn,
    ColumnCount
  };
  enum Role {
    // The row's ticket id (a QString); absent on sections.
    TicketRole = Qt::UserRole + 1,
    // "repository#number" of a row, for lookups from a view.
    KeyRole,
  };

  using Clock = std::function<QDateTime()>;

  explicit InboxModel(QObject* parent = nullptr);

  // Replaces everything (a model reset): views keep nothing of the old rows.
  void setContent(InboxContent content);
  void clear();
  // Ages are shown against this clock (UTC now by default).
  void setClock(Clock clock);

  const InboxContent& content() const { return content_; }
  const InboxItem* item(const QModelIndex& index) const;
  const InboxItem* item(const PullKey& key) const;
  QModelIndex indexOf(const PullKey& key, int column = 0) const;
  bool isSection(const QModelIndex& index) const;
  size_t reviewRequestCount() const;

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // "3 h", "2 d", "just now": how long ago, in the inbox's few characters.
  static QString age(const QDateTime& then, const QDateTime& now);
  // "3 passing, 1 failing": the checks in words, for screen readers.
  static QString checksInWords(const client::CheckCounts& counts);
  static QString reviewInWords(const InboxItem& item);

 private:
  QVariant sectionData(int section, int column, int role) const;
  QVariant rowData(const InboxItem& item, int column, int role) const;

  InboxContent content_;
  QHash<PullKey, std::pair<int, int>> positions_;
  Clock clock_;
};

}  // namespace zarvopr::desktop
