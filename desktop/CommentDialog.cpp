#include "CommentDialog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "wire/Text.h"

namespace zarvopr::desktop {

namespace {

constexpr size_t kMaxCharacters = 60000;

}  // namespace

CommentDialog::CommentDialog(const QString& pull, const QString& login, QWidget* parent)
    : QDialog(parent),
      editor_(new QPlainTextEdit(this)),
      note_(new QLabel(this)),
      send_(new QPushButton(tr("Comment as @%1").arg(login), this)) {
  setObjectName("commentDialog");
  setWindowTitle(tr("Comment on %1").arg(pull));
  auto* layout = new QVBoxLayout(this);
  auto* heading = new QLabel(tr("Comment on %1 as @%2").arg(pull, login), this);
  heading->setTextFormat(Qt::PlainText);
  layout->addWidget(heading);
  editor_->setObjectName("commentEditor");
  editor_->setAccessibleName(tr("Comment text"));
  editor_->setTabChangesFocus(true);
  editor_->setPlaceholderText(tr("Write a comment (Ctrl+Enter sends it)"));
  layout->addWidget(editor_);
  note_->setTextFormat(Qt::PlainText);
  layout->addWidget(note_);
  auto* buttons = new QDialogButtonBox(this);
  send_->setObjectName("sendCommentButton");
  send_->setDefault(false);
  buttons->addButton(send_, QDialogButtonBox::AcceptRole);
  buttons->addButton(QDialogButtonBox::Cancel);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(editor_, &QPlainTextEdit::textChanged, this, &CommentDialog::check);
  auto* sendKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
  connect(sendKey, &QShortcut::activated, this, [this] {
    if (send_->isEnabled()) accept();
  });
  resize(560, 320);
  check();
}

QString CommentDialog::text() const { return editor_->toPlainText(); }

void CommentDialog::check() {
  std::string written = text().toStdString();
  bool blank = zarvopr::text::isBlank(written);
  bool tooLong = zarvopr::text::longerThan(written, kMaxCharacters);
  send_->setEnabled(!blank && !tooLong);
  note_->setText(tooLong ? tr("Longer than GitHub takes (%L1 characters).").arg(kMaxCharacters)
                         : QString());
}

}  // namespace zarvopr::desktop
