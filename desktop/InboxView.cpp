#include "InboxView.h"

#include <QHeaderView>
#include <QKeyEvent>

#include "InboxModel.h"

namespace zarvopr::desktop {

InboxView::InboxView(QWidget* parent) : QTreeView(parent) {
  setObjectName("inboxView");
  setAccessibleName(tr("Pull requests"));
  setUniformRowHeights(true);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setAllColumnsShowFocus(true);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setTextElideMode(Qt::ElideRight);
  setAlternatingRowColors(true);
}

void InboxView::setInbox(InboxModel* model) {
  inbox_ = model;
  setModel(model);
  header()->setStretchLastSection(false);
  header()->setSectionResizeMode(QHeaderView::Interactive);
  header()->setSectionResizeMode(InboxModel::TitleColumn, QHeaderView::Stretch);
  header()->setMinimumSectionSize(40);
  setColumnWidth(InboxModel::PullColumn, 168);
  setColumnWidth(InboxModel::AuthorColumn, 85);
  setColumnWidth(InboxModel::AgeColumn, 48);
  setColumnWidth(InboxModel::ChecksColumn, 72);
  setColumnWidth(InboxModel::ReviewColumn, 150);
  setColumnWidth(InboxModel::PreviewColumn, 110);
  connect(model, &QAbstractItemModel::modelReset, this, &InboxView::arrange);
  arrange();
}

void InboxView::arrange() {
  for (int section = 0; section < inbox_->rowCount(); ++section) {
    setFirstColumnSpanned(section, {}, true);
  }
  expandAll();
}

QModelIndex InboxView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  QModelIndex next = QTreeView::moveCursor(action, modifiers);
  if (inbox_ == nullptr) return next;
  // Headings hold no pull request: step over them in the direction of travel.
  bool up = action == MoveUp || action == MovePrevious || action == MovePageUp;
  while (next.isValid() && inbox_->isSection(next)) {
    next = up ? indexAbove(next) : indexBelow(next);
  }
  return next.isValid() ? next : currentIndex();
}

void InboxView::keyPressEvent(QKeyEvent* event) {
  if (event->modifiers() == Qt::NoModifier &&
      (event->key() == Qt::Key_J || event->key() == Qt::Key_K)) {
    QKeyEvent arrow(event->type(), event->key() == Qt::Key_J ? Qt::Key_Down : Qt::Key_Up,
                    Qt::NoModifier);
    QTreeView::keyPressEvent(&arrow);
    return;
  }
  QTreeView::keyPressEvent(event);
}

}  // namespace zarvopr::desktop
