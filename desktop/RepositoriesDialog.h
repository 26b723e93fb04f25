#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace zarvopr::desktop {

class Companion;

// Edits the followed repositories (at most 20; none means every pull request
// the account is involved in). Saving goes through the broker, which proves
// each one readable; a refused repository is marked with its reason and
// nothing is saved.
class RepositoriesDialog : public QDialog {
  Q_OBJECT

 public:
  RepositoriesDialog(Companion* companion, QWidget* parent = nullptr);

 private:
  void add();
  void remove();
  void save();
  void refused(const QString& repository, const QString& sentence);
  QStringList entries() const;

  Companion* companion_;
  QListWidget* list_;
  QLineEdit* entry_;
  QLabel* status_;
  QPushButton* save_;
};

}  // namespace zarvopr::desktop
