#pragma once

#include <QDialog>

#include "wire/PullAction.h"
#include "wire/PullDetail.h"

class QListWidget;
class QPushButton;

namespace zarvopr::desktop {

// Picks the reviewers of a pull request to ask again (1 to 15): its users by
// login, its teams by slug.
class RerequestDialog : public QDialog {
  Q_OBJECT

 public:
  RerequestDialog(const QString& pull, const QString& login,
                  const std::vector<PullDetail::Reviewer>& reviewers, QWidget* parent = nullptr);

  PullAction::RerequestReviews chosen() const;

 private:
  void check();

  QListWidget* list_;
  QPushButton* send_;
};

}  // namespace zarvopr::desktop
