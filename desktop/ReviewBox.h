#pragma once

#include <QGroupBox>
#include <QHash>

#include "PullKey.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace zarvopr::desktop {

class Companion;

// Reviews the pull request on show: Approve, Request changes or Comment, with
// an optional body. While the system's confirmation dialog is open it says
// so, and the rest of the app stays usable; the outcome is a sentence, and an
// uncertain approval offers Check on GitHub.
class ReviewBox : public QGroupBox {
  Q_OBJECT

 public:
  ReviewBox(Companion* companion, QWidget* parent = nullptr);

  // The pull request on show and the head revision the person sees. Nobody
  // reviews their own pull request, and a draft takes only comments.
  void showPull(const PullKey& key, const QString& revision, bool own, bool draft);
  void approve();
  void requestChanges();
  void comment();
  void checkOnGitHub();

 private:
  void update();
  void send(int verdict);

  Companion* companion_;
  PullKey key_;
  // What was written for other pull requests, kept until it is sent.
  QHash<PullKey, QString> drafts_;
  QString revision_;
  bool own_ = false;
  bool draft_ = false;
  QPlainTextEdit* body_;
  QPushButton* approve_;
  QPushButton* requestChanges_;
  QPushButton* comment_;
  QLabel* status_;
  QPushButton* resolve_;
};

}  // namespace zarvopr::desktop
