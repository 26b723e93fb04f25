#include "RerequestDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "DisplayText.h"

namespace zarvopr::desktop {

namespace {

constexpr int kMaxReviewers = 15;
constexpr int kTeamRole = Qt::UserRole + 1;
constexpr int kNameRole = Qt::UserRole + 2;

}  // namespace

RerequestDialog::RerequestDialog(const QString& pull, const QString& login,
                                 const std::vector<PullDetail::Reviewer>& reviewers,
                                 QWidget* parent)
    : QDialog(parent),
      list_(new QListWidget(this)),
      send_(new QPushButton(tr("Ask again as @%1").arg(login), this)) {
  setObjectName("rerequestDialog");
  setWindowTitle(tr("Re-request reviews on %1").arg(pull));
  auto* layout = new QVBoxLayout(this);
  auto* heading = new QLabel(tr("Ask these reviewers of %1 again, as @%2:").arg(pull, login), this);
  heading->setTextFormat(Qt::PlainText);
  layout->addWidget(heading);
  list_->setObjectName("reviewerList");
  list_->setAccessibleName(tr("Reviewers"));
  for (const auto& reviewer : reviewers) {
    // A team is asked by its slug, which only a valid one carries.
    if (reviewer.isTeam && !reviewer.slug) continue;
    std::string name = reviewer.isTeam ? *reviewer.slug : reviewer.name;
    auto* item = new QListWidgetItem(
        reviewer.isTeam ? tr("team %1").arg(text::line(reviewer.name)) : '@' + text::line(name),
        list_);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    item->setCheckState(Qt::Unchecked);
    item->setData(kTeamRole, reviewer.isTeam);
    item->setData(kNameRole, QString::fromStdString(name));
  }
  layout->addWidget(list_);
  auto* buttons = new QDialogButtonBox(this);
  send_->setObjectName("sendRerequestButton");
  buttons->addButton(send_, QDialogButtonBox::AcceptRole);
  buttons->addButton(QDialogButtonBox::Cancel);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(list_, &QListWidget::itemChanged, this, &RerequestDialog::check);
  check();
}

PullAction::RerequestReviews RerequestDialog::chosen() const {
  PullAction::RerequestReviews request;
  for (int row = 0; row < list_->count(); ++row) {
    const QListWidgetItem* item = list_->item(row);
    if (item->checkState() != Qt::Checked) continue;
    std::string name = item->data(kNameRole).toString().toStdString();
    (item->data(kTeamRole).toBool() ? request.teams : request.users).push_back(std::move(name));
  }
  return request;
}

void RerequestDialog::check() {
  auto request = chosen();
  auto count = request.users.size() + request.teams.size();
  send_->setEnabled(count >= 1 && count <= kMaxReviewers);
}

}  // namespace zarvopr::desktop
