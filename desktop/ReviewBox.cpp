#include "ReviewBox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "Companion.h"

namespace zarvopr::desktop {

ReviewBox::ReviewBox(Companion* companion, QWidget* parent)
    : QGroupBox(parent),
      companion_(companion),
      body_(new QPlainTextEdit(this)),
      approve_(new QPushButton(tr("Approve"), this)),
      requestChanges_(new QPushButton(tr("Request changes"), this)),
      comment_(new QPushButton(tr("Comment"), this)),
      status_(new QLabel(this)),
      resolve_(new QPushButton(tr("Check on GitHub"), this)) {
  setObjectName("reviewBox");
  auto* layout = new QVBoxLayout(this);
  body_->setObjectName("reviewBody");
  body_->setAccessibleName(tr("Review text"));
  body_->setPlaceholderText(tr("Review text (needed for Request changes and Comment)"));
  body_->setTabChangesFocus(true);
  body_->setMaximumHeight(64);
  layout->addWidget(body_);
  auto* buttons = new QHBoxLayout;
  approve_->setObjectName("approveButton");
  approve_->setToolTip(tr("Approve (Ctrl+Alt+A)"));
  requestChanges_->setObjectName("requestChangesButton");
  requestChanges_->setToolTip(tr("Request changes (Ctrl+Alt+R)"));
  comment_->setObjectName("reviewCommentButton");
  comment_->setToolTip(tr("Comment (Ctrl+Alt+C)"));
  buttons->addWidget(approve_);
  buttons->addWidget(requestChanges_);
  buttons->addWidget(comment_);
  buttons->addStretch();
  layout->addLayout(buttons);
  auto* outcome = new QHBoxLayout;
  status_->setObjectName("reviewStatus");
  status_->setAccessibleName(tr("Review outcome"));
  status_->setTextFormat(Qt::PlainText);
  status_->setWordWrap(true);
  resolve_->setObjectName("checkOnGitHubButton");
  resolve_->setToolTip(tr("Ask GitHub whether the approval arrived"));
  outcome->addWidget(status_, 1);
  outcome->addWidget(resolve_);
  layout->addLayout(outcome);
  connect(approve_, &QPushButton::clicked, this, &ReviewBox::approve);
  connect(requestChanges_, &QPushButton::clicked, this, &ReviewBox::requestChanges);
  connect(comment_, &QPushButton::clicked, this, &ReviewBox::comment);
  connect(resolve_, &QPushButton::clicked, this, &ReviewBox::checkOnGitHub);
  connect(companion_, &Companion::reviewChanged, this, [this](const PullKey& key) {
    // A review that went out takes its text with it.
    if (companion_->reviewStatus(key).phase == ReviewStatus::Phase::done) {
      drafts_.remove(key);
      if (key == key_) body_->clear();
    }
    if (key == key_) update();
  });
  connect(companion_, &Companion::identityChanged, this, &ReviewBox::update);
  update();
}

void ReviewBox::showPull(const PullKey& key, const QString& revision, bool own, bool draft) {
  if (!(key == key_)) {
    if (key_.isValid() && !body_->toPlainText().isEmpty()) {
      drafts_.insert(key_, body_->toPlainText());
    } else {
      drafts_.remove(key_);
    }
    body_->setPlainText(drafts_.take(key));
  }
  key_ = key;
  revision_ = revision;
  own_ = own;
  draft_ = draft;
  update();
}

void ReviewBox::send(int verdict) {
  QPushButton* button = verdict == static_cast<int>(ReviewVerdict::approve) ? approve_
                        : verdict == static_cast<int>(ReviewVerdict::requestChanges)
                            ? requestChanges_
                            : comment_;
  // Shortcuts reach here too: they obey the same state as the buttons.
  if (!key_.isValid() || !button->isEnabled()) return;
  companion_->review(key_, revision_, static_cast<ReviewVerdict>(verdict), body_->toPlainText());
}

void ReviewBox::approve() { send(static_cast<int>(ReviewVerdict::approve)); }
void ReviewBox::requestChanges() { send(static_cast<int>(ReviewVerdict::requestChanges)); }
void ReviewBox::comment() { send(static_cast<int>(ReviewVerdict::comment)); }

void ReviewBox::checkOnGitHub() {
  if (key_.isValid() && resolve_->isVisible()) companion_->resolveUncertain(key_);
}

void ReviewBox::update() {
  setTitle(tr("Review as @%1").arg(companion_->identity().login));
  ReviewStatus status = companion_->reviewStatus(key_);
  bool open = key_.isValid() && !status.inFlight() && !own_;
  approve_->setEnabled(open && !draft_);
  requestChanges_->setEnabled(open && !draft_);
  comment_->setEnabled(open);
  body_->setEnabled(key_.isValid() && !own_);
  QString sentence = status.sentence;
  if (sentence.isEmpty() && key_.isValid() && own_) {
    sentence = tr("This is your own pull request: others review it.");
  } else if (sentence.isEmpty() && key_.isValid() && draft_) {
    sentence = tr("A draft takes review comments only.");
  }
  status_->setText(sentence);
  resolve_->setVisible(status.phase == ReviewStatus::Phase::uncertain);
  QPalette colours = palette();
  if (status.phase == ReviewStatus::Phase::failed ||
      status.phase == ReviewStatus::Phase::uncertain) {
    colours.setColor(QPalette::WindowText, QColor(0xcf, 0x22, 0x2e));
  } else if (status.phase == ReviewStatus::Phase::done) {
    colours.setColor(QPalette::WindowText, QColor(0x1a, 0x7f, 0x37));
  } else if (status.inFlight()) {
    colours.setColor(QPalette::WindowText, QColor(0x09, 0x69, 0xda));
  }
  QFont font = status_->font();
  font.setBold(status.inFlight() || status.phase == ReviewStatus::Phase::uncertain);
  status_->setFont(font);
  status_->setPalette(colours);
}

}  // namespace zarvopr::desktop
