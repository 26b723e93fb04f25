#include "RepositoriesDialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "Companion.h"
#include "DisplayText.h"

namespace zarvopr::desktop {

namespace {

constexpr int kNameRole = Qt::UserRole + 1;

}  // namespace

RepositoriesDialog::RepositoriesDialog(Companion* companion, QWidget* parent)
    : QDialog(parent),
      companion_(companion),
      list_(new QListWidget(this)),
      entry_(new QLineEdit(this)),
      status_(new QLabel(this)),
      save_(new QPushButton(tr("Save"), this)) {
  setObjectName("repositoriesDialog");
  setWindowTitle(tr("Followed repositories"));
  auto* layout = new QVBoxLayout(this);
  auto* about = new QLabel(
      tr("Follow up to 20 repositories to see all their open pull requests, as @%1. Follow "
         "none to see the pull requests you are involved in.")
          .arg(companion->identity().login),
      this);
  about->setTextFormat(Qt::PlainText);
  about->setWordWrap(true);
  layout->addWidget(about);
  list_->setObjectName("repositoryList");
  // A refusal's reason wraps under its repository instead of running off.
  list_->setWordWrap(true);
  list_->setResizeMode(QListView::Adjust);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setAccessibleName(tr("Followed repositories"));
  for (const auto& repository : companion->identity().repositories) {
    auto* item = new QListWidgetItem(repository, list_);
    item->setData(kNameRole, repository);
  }
  layout->addWidget(list_);
  auto* row = new QHBoxLayout;
  entry_->setObjectName("repositoryEntry");
  entry_->setAccessibleName(tr("Repository to follow"));
  entry_->setPlaceholderText(tr("OWNER/REPO"));
  auto* addButton = new QPushButton(tr("&Add"), this);
  addButton->setObjectName("addRepositoryButton");
  auto* removeButton = new QPushButton(tr("&Remove"), this);
  removeButton->setObjectName("removeRepositoryButton");
  row->addWidget(entry_, 1);
  row->addWidget(addButton);
  row->addWidget(removeButton);
  layout->addLayout(row);
  status_->setObjectName("repositoriesStatus");
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);
  layout->addWidget(status_);
  auto* buttons = new QDialogButtonBox(this);
  save_->setObjectName("saveRepositoriesButton");
  buttons->addButton(save_, QDialogButtonBox::ApplyRole);
  buttons->addButton(QDialogButtonBox::Close);
  layout->addWidget(buttons);
  connect(addButton, &QPushButton::clicked, this, &RepositoriesDialog::add);
  connect(entry_, &QLineEdit::returnPressed, this, &RepositoriesDialog::add);
  connect(removeButton, &QPushButton::clicked, this, &RepositoriesDialog::remove);
  connect(save_, &QPushButton::clicked, this, &RepositoriesDialog::save);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(companion_, &Companion::repositoriesSaved, this, &QDialog::accept);
  connect(companion_, &Companion::repositoriesRefused, this, &RepositoriesDialog::refused);
  resize(560, 400);
}

QStringList RepositoriesDialog::entries() const {
  QStringList names;
  for (int row = 0; row < list_->count(); ++row) {
    names << list_->item(row)->data(kNameRole).toString();
  }
  return names;
}

void RepositoriesDialog::add() {
  QString name = entry_->text().trimmed();
  if (name.isEmpty()) return;
  if (!entries().contains(name, Qt::CaseInsensitive)) {
    auto* item = new QListWidgetItem(text::line(name), list_);
    item->setData(kNameRole, name);
  }
  entry_->clear();
}

void RepositoriesDialog::remove() { delete list_->currentItem(); }

void RepositoriesDialog::save() {
  for (int row = 0; row < list_->count(); ++row) {
    auto* item = list_->item(row);
    item->setText(text::line(item->data(kNameRole).toString()));
    item->setForeground(palette().text());
  }
  status_->setText(tr("Checking each repository on GitHub…"));
  save_->setEnabled(false);
  companion_->saveRepositories(entries());
}

void RepositoriesDialog::refused(const QString& repository, const QString& sentence) {
  save_->setEnabled(true);
  status_->setText(tr("Nothing was saved."));
  for (int row = 0; row < list_->count() && !repository.isEmpty(); ++row) {
    auto* item = list_->item(row);
    QString name = item->data(kNameRole).toString();
    if (name.compare(repository, Qt::CaseInsensitive) != 0 &&
        name.trimmed().compare(repository, Qt::CaseInsensitive) != 0) {
      continue;
    }
    item->setText(tr("%1 — %2").arg(text::line(name), sentence));
    item->setForeground(QColor(0xcf, 0x22, 0x2e));
    list_->clearSelection();
    return;
  }
  status_->setText(tr("Nothing was saved: %1").arg(sentence));
}

}  // namespace zarvopr::desktop
