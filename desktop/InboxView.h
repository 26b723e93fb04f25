#pragma once

#include <QTreeView>

namespace zarvopr::desktop {

class InboxModel;

// The inbox list: sections spanning the row, their pull requests below. j
// and k move like the arrow keys and skip section headings; Enter opens the
// pull request (activated).
class InboxView : public QTreeView {
  Q_OBJECT

 public:
  explicit InboxView(QWidget* parent = nullptr);

  void setInbox(InboxModel* model);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

 private:
  void arrange();

  InboxModel* inbox_ = nullptr;
};

}  // namespace zarvopr::desktop
