#pragma once

#include <QDialog>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace zarvopr::desktop {

// Writes a comment on a pull request. The send button names the account the
// comment goes out as, and stays off while the text is empty or too long.
class CommentDialog : public QDialog {
  Q_OBJECT

 public:
  CommentDialog(const QString& pull, const QString& login, QWidget* parent = nullptr);

  QString text() const;

 private:
  void check();

  QPlainTextEdit* editor_;
  QLabel* note_;
  QPushButton* send_;
};

}  // namespace zarvopr::desktop
