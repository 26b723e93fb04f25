#pragma once

#include <QStyledItemDelegate>

namespace zarvopr::desktop {

// Paints a timeline event: its headline in bold, its text below it, wrapped
// to the view's width. Both as plain text: nothing from GitHub is markup.
class TimelineDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace zarvopr::desktop
