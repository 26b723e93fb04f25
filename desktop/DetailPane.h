#pragma once

#include <QWidget>
#include <memory>
#include <optional>

#include "InboxContent.h"
#include "wire/PullDetail.h"

class QLabel;
class QPushButton;
class QStackedWidget;
class QTabWidget;
class QTreeWidget;
class QTreeWidgetItem;
class QListView;

namespace zarvopr::desktop {

class Companion;
class FlowLayout;
class ReviewBox;
class TimelineModel;

// One pull request: what the inbox row says at once (title, author, checks,
// previews), then the broker's detail (state, branches, labels, reviewers,
// timeline); its actions and its review. Every text in it is plain text, and
// the only links it opens are the broker's safe links and the pull request's
// own page.
class DetailPane : public QWidget {
  Q_OBJECT

 public:
  DetailPane(Companion* companion, QWidget* parent = nullptr);

  // Shows a row of the inbox (nullptr: nothing chosen) and asks for its
  // detail when the pull request or its head changed.
  void showItem(const InboxItem* item);
  const std::optional<InboxItem>& current() const { return current_; }
  ReviewBox* reviewBox() const { return review_; }
  // Moves the keyboard focus into the pane (Enter on a row of the inbox).
  void focusContent();

  void openInBrowser();
  void comment();
  void rerequest();
  void rerun();
  void closePull();

 private:
  void detailLoaded(const PullKey& key, const std::shared_ptr<const PullDetail>& detail);
  void detailFailed(const PullKey& key, const QString& sentence);
  void actionFinished(const PullKey& key, bool ok, const QString& sentence);
  void fillHeader();
  void fillChecks();
  void fillPreviews();
  void fillDetail();
  void updateActions();
  void openItemLink(QTreeWidgetItem* item);

  Companion* companion_;
  std::optional<InboxItem> current_;
  std::shared_ptr<const PullDetail> detail_;

  QStackedWidget* pages_;
  QLabel* title_;
  QLabel* meta_;
  QLabel* state_;
  QPushButton* open_;
  QWidget* previews_;
  FlowLayout* previewLayout_;
  QWidget* labels_;
  FlowLayout* labelLayout_;
  QPushButton* comment_;
  QPushButton* rerequest_;
  QPushButton* rerun_;
  QPushButton* close_;
  QLabel* actionStatus_;
  QTabWidget* tabs_;
  QLabel* earlier_;
  QListView* timeline_;
  TimelineModel* events_;
  QTreeWidget* checks_;
  QTreeWidget* reviewers_;
  ReviewBox* review_;
};

}  // namespace zarvopr::desktop
