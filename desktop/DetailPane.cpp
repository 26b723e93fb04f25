#include "DetailPane.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "CommentDialog.h"
#include "Companion.h"
#include "DisplayText.h"
#include "FlowLayout.h"
#include "OpenableLink.h"
#include "RerequestDialog.h"
#include "ReviewBox.h"
#include "RowFacts.h"
#include "StatusIcons.h"
#include "TimelineDelegate.h"
#include "TimelineModel.h"

namespace zarvopr::desktop {

namespace {

constexpr int kLinkRole = Qt::UserRole + 1;

QLabel* plainLabel(QWidget* parent, const QString& name) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label;
}

QString stateWords(PullDetail::State state, bool draft) {
  switch (state) {
    case PullDetail::State::open:
      return draft ? DetailPane::tr("open, draft") : DetailPane::tr("open");
    case PullDetail::State::closed:
      return DetailPane::tr("closed");
    case PullDetail::State::merged:
      return DetailPane::tr("merged");
  }
  return {};
}

QString statusWords(BuildStatus status) {
  switch (status) {
    case BuildStatus::success:
      return DetailPane::tr("passing");
    case BuildStatus::failure:
      return DetailPane::tr("failing");
    case BuildStatus::pending:
      return DetailPane::tr("pending");
    case BuildStatus::unknown:
      break;
  }
  return DetailPane::tr("no state");
}

QString reviewerWords(PullDetail::Reviewer::Status status) {
  switch (status) {
    case PullDetail::Reviewer::Status::requested:
      return DetailPane::tr("review requested");
    case PullDetail::Reviewer::Status::approved:
      return DetailPane::tr("approved");
    case PullDetail::Reviewer::Status::changesRequested:
      return DetailPane::tr("changes requested");
    case PullDetail::Reviewer::Status::commented:
      return DetailPane::tr("commented");
    case PullDetail::Reviewer::Status::dismissed:
      return DetailPane::tr("dismissed");
  }
  return {};
}

QString roleWords(CheckLinkRole role) {
  switch (role) {
    case CheckLinkRole::details:
      return DetailPane::tr("details");
    case CheckLinkRole::logs:
      return DetailPane::tr("logs");
    case CheckLinkRole::deployment:
      return DetailPane::tr("deployment");
    case CheckLinkRole::preview:
      return DetailPane::tr("preview");
    case CheckLinkRole::external:
      break;
  }
  return DetailPane::tr("link");
}

// A label's colour as GitHub gives it (six hex digits), with text that stays
// readable on it; anything else is grey.
QWidget* chip(const PullDetail::Label& label, QWidget* parent) {
  QColor background(QStringLiteral("#") + QString::fromStdString(label.color));
  bool valid = label.color.size() == 6 && background.isValid();
  if (!valid) background = QColor(0xd0, 0xd7, 0xde);
  bool dark = background.lightnessF() < 0.6;
  auto* widget = new QLabel(text::line(label.name), parent);
  widget->setObjectName("labelChip");
  widget->setTextFormat(Qt::PlainText);
  widget->setAccessibleName(DetailPane::tr("Label %1").arg(text::line(label.name)));
  widget->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 9px; "
                                       "padding: 2px 8px; }")
                            .arg(background.name(), dark ? "#ffffff" : "#1f2328"));
  return widget;
}

QTreeWidgetItem* linkItem(QTreeWidgetItem* parent, const QString& words, const std::string& url) {
  auto link = OpenableLink::from(QString::fromStdString(url));
  auto* item = new QTreeWidgetItem(parent);
  item->setText(0, words);
  if (link) {
    item->setText(3, link->host());
    item->setData(0, kLinkRole, link->url());
  }
  return item;
}

}  // namespace

DetailPane::DetailPane(Companion* companion, QWidget* parent)
    : QWidget(parent),
      companion_(companion),
      pages_(new QStackedWidget(this)),
      title_(plainLabel(this, "detailTitle")),
      meta_(plainLabel(this, "detailMeta")),
      state_(plainLabel(this, "detailState")),
      open_(new QPushButton(tr("Open in browser"), this)),
      previews_(new QWidget(this)),
      previewLayout_(new FlowLayout(previews_)),
      labels_(new QWidget(this)),
      labelLayout_(new FlowLayout(labels_)),
      comment_(new QPushButton(tr("Comment…"), this)),
      rerequest_(new QPushButton(tr("Re-request reviews…"), this)),
      rerun_(new QPushButton(tr("Re-run failed jobs…"), this)),
      close_(new QPushButton(tr("Close…"), this)),
      actionStatus_(plainLabel(this, "actionStatus")),
      tabs_(new QTabWidget(this)),
      earlier_(plainLabel(this, "earlierEvents")),
      timeline_(new QListView(this)),
      events_(new TimelineModel(this)),
      checks_(new QTreeWidget(this)),
      reviewers_(new QTreeWidget(this)),
      review_(new ReviewBox(companion, this)) {
  setObjectName("detailPane");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(pages_);

  auto* empty = new QLabel(tr("Choose a pull request to see it here."), this);
  empty->setAlignment(Qt::AlignCenter);
  empty->setEnabled(false);
  pages_->addWidget(empty);

  auto* page = new QWidget(this);
  auto* layout = new QVBoxLayout(page);
  QFont big = title_->font();
  big.setPointSizeF(big.pointSizeF() * 1.35);
  big.setBold(true);
  title_->setFont(big);
  title_->setAccessibleName(tr("Title"));
  layout->addWidget(title_);
  meta_->setAccessibleName(tr("Pull request"));
  layout->addWidget(meta_);
  state_->setAccessibleName(tr("State and branches"));
  layout->addWidget(state_);
  labels_->setObjectName("labels");
  labels_->setAccessibleName(tr("Labels"));
  layout->addWidget(labels_);

  auto* links = new QHBoxLayout;
  open_->setObjectName("openInBrowserButton");
  open_->setAccessibleName(tr("Open the pull request in the browser"));
  open_->setToolTip(tr("Open the pull request in the browser (Ctrl+O)"));
  links->addWidget(open_);
  previews_->setObjectName("previewLinks");
  previews_->setAccessibleName(tr("Preview deployments"));
  links->addWidget(previews_, 1);
  layout->addLayout(links);

  auto* actions = new QHBoxLayout;
  comment_->setObjectName("commentButton");
  rerequest_->setObjectName("rerequestButton");
  rerun_->setObjectName("rerunButton");
  close_->setObjectName("closeButton");
  for (auto* button : {comment_, rerequest_, rerun_, close_}) actions->addWidget(button);
  actions->addStretch();
  layout->addLayout(actions);
  actionStatus_->setAccessibleName(tr("Action outcome"));
  layout->addWidget(actionStatus_);

  auto* timelinePage = new QWidget(this);
  auto* timelineLayout = new QVBoxLayout(timelinePage);
  timelineLayout->setContentsMargins(4, 4, 4, 4);
  earlier_->setAccessibleName(tr("Earlier events"));
  timelineLayout->addWidget(earlier_);
  timeline_->setObjectName("timelineView");
  timeline_->setAccessibleName(tr("Timeline"));
  timeline_->setModel(events_);
  timeline_->setItemDelegate(new TimelineDelegate(timeline_));
  timeline_->setResizeMode(QListView::Adjust);
  timeline_->setUniformItemSizes(false);
  timeline_->setAlternatingRowColors(true);
  timeline_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  timeline_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  timelineLayout->addWidget(timeline_);
  tabs_->addTab(timelinePage, tr("&Timeline"));

  checks_->setObjectName("checksView");
  checks_->setAccessibleName(tr("Checks"));
  checks_->setHeaderLabels({tr("Check"), tr("State"), tr("Run"), tr("Link")});
  checks_->setRootIsDecorated(true);
  checks_->setUniformRowHeights(true);
  checks_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  checks_->header()->setStretchLastSection(false);
  tabs_->addTab(checks_, tr("C&hecks"));

  reviewers_->setObjectName("reviewersView");
  reviewers_->setAccessibleName(tr("Reviewers"));
  reviewers_->setHeaderLabels({tr("Reviewer"), tr("State")});
  reviewers_->setRootIsDecorated(false);
  tabs_->addTab(reviewers_, tr("Re&viewers"));
  tabs_->setObjectName("detailTabs");
  layout->addWidget(tabs_, 1);

  layout->addWidget(review_);
  pages_->addWidget(page);

  connect(open_, &QPushButton::clicked, this, &DetailPane::openInBrowser);
  connect(comment_, &QPushButton::clicked, this, &DetailPane::comment);
  connect(rerequest_, &QPushButton::clicked, this, &DetailPane::rerequest);
  connect(rerun_, &QPushButton::clicked, this, &DetailPane::rerun);
  connect(close_, &QPushButton::clicked, this, &DetailPane::closePull);
  connect(checks_, &QTreeWidget::itemActivated, this, &DetailPane::openItemLink);
  connect(companion_, &Companion::detailLoaded, this, &DetailPane::detailLoaded);
  connect(companion_, &Companion::detailFailed, this, &DetailPane::detailFailed);
  connect(companion_, &Companion::actionFinished, this, &DetailPane::actionFinished);
  connect(companion_, &Companion::identityChanged, this, &DetailPane::updateActions);
  updateActions();
}

void DetailPane::showItem(const InboxItem* item) {
  if (item == nullptr) {
    current_.reset();
    detail_.reset();
    pages_->setCurrentIndex(0);
    review_->showPull({}, {}, false, false);
    return;
  }
  bool same = current_ && current_->key == item->key &&
              current_->row.revision == item->row.revision &&
              current_->row.updatedAt == item->row.updatedAt;
  bool samePull = current_ && current_->key == item->key;
  current_ = *item;
  if (!samePull) {
    actionStatus_->clear();
    tabs_->setCurrentIndex(0);
  }
  pages_->setCurrentIndex(1);
  fillHeader();
  fillChecks();
  fillPreviews();
  review_->showPull(item->key, QString::fromStdString(item->row.revision), item->row.isAuthor,
                    item->row.isDraft);
  if (!same) {
    detail_.reset();
    fillDetail();
    state_->setText(tr("Loading the pull request…"));
    companion_->loadDetail(item->key);
  }
  updateActions();
}

void DetailPane::focusContent() {
  if (current_) tabs_->currentWidget()->setFocus(Qt::OtherFocusReason);
}

void DetailPane::fillHeader() {
  const InboxItem& item = *current_;
  title_->setText(item.title);
  setAccessibleName(tr("Pull request %1").arg(item.key.display()));
  meta_->setText(tr("%1 · opened by @%2").arg(item.key.display(), item.author));
}

void DetailPane::fillChecks() {
  checks_->clear();
  const InboxItem& item = *current_;
  for (const auto& check : item.row.checks) {
    auto* row = new QTreeWidgetItem(checks_);
    row->setText(0, text::line(check.name));
    row->setIcon(0, icons::buildStatus(check.status));
    row->setText(1, statusWords(check.status));
    if (auto run = client::workflowRunID(check, item.row.repository)) {
      row->setText(2, QString::number(*run));
    }
    if (check.url) {
      if (auto link = OpenableLink::from(QString::fromStdString(*check.url))) {
        row->setText(3, link->host());
        row->setData(0, kLinkRole, link->url());
      }
    }
    for (const auto& destination : check.links.value_or(std::vector<CheckDestination>{})) {
      linkItem(row, roleWords(destination.role), destination.url);
    }
  }
  if (item.row.checksCompleteness == CheckCompleteness::truncated) {
    auto* more = new QTreeWidgetItem(checks_);
    more->setText(0, tr("More checks on GitHub than the inbox shows"));
    more->setDisabled(true);
  }
  checks_->resizeColumnToContents(1);
  checks_->resizeColumnToContents(2);
  tabs_->setTabText(1, tr("C&hecks (%1)").arg(item.row.checks.size()));
}

void DetailPane::fillPreviews() {
  previewLayout_->clear();
  for (const auto& preview : current_->previews) {
    auto link = OpenableLink::from(QString::fromStdString(preview.url));
    if (!link) continue;
    // A button reads "&" as its shortcut mark; outside text keeps its own.
    QString label = QString::fromStdString(preview.label).replace('&', QStringLiteral("&&"));
    auto* button = new QPushButton(tr("%1: %2").arg(label, link->host()), previews_);
    button->setObjectName("previewButton");
    button->setIcon(icons::buildStatus(BuildStatus::success));
    button->setAccessibleName(tr("Open the preview %1").arg(link->host()));
    button->setFlat(true);
    connect(button, &QPushButton::clicked, this, [link = *link] { link.open(); });
    previewLayout_->addWidget(button);
  }
}

void DetailPane::fillDetail() {
  labelLayout_->clear();
  reviewers_->clear();
  if (!detail_) {
    events_->clear();
    earlier_->hide();
    return;
  }
  const PullDetail& detail = *detail_;
  QStringList state{stateWords(detail.state, detail.isDraft),
                    tr("%1 ← %2").arg(text::line(detail.baseRef), text::line(detail.headRef)),
                    text::count(detail.commitCount, "commit", "commits")};
  if (detail.milestone) state << tr("milestone %1").arg(text::line(*detail.milestone));
  if (!detail.assignees.empty()) {
    QStringList names;
    for (const auto& login : detail.assignees) names << '@' + text::line(login);
    state << tr("assigned to %1").arg(names.join(QStringLiteral(", ")));
  }
  state_->setText(state.join(QStringLiteral(" · ")));
  for (const auto& label : detail.labels) labelLayout_->addWidget(chip(label, labels_));
  labels_->setVisible(!detail.labels.empty());
  for (const auto& reviewer : detail.reviewers) {
    auto* row = new QTreeWidgetItem(reviewers_);
    row->setText(0, reviewer.isTeam ? tr("team %1").arg(text::line(reviewer.name))
                                    : '@' + text::line(reviewer.name));
    row->setText(1, reviewerWords(reviewer.status));
  }
  reviewers_->resizeColumnToContents(0);
  tabs_->setTabText(2, tr("Re&viewers (%1)").arg(detail.reviewers.size()));
  events_->setEvents(detail.events);
  earlier_->setVisible(detail.earlierEvents > 0);
  earlier_->setText(
      tr("%1 on GitHub").arg(text::count(detail.earlierEvents, "earlier event", "earlier events")));
}

void DetailPane::detailLoaded(const PullKey& key, const std::shared_ptr<const PullDetail>& detail) {
  if (!current_ || !(current_->key == key)) return;
  detail_ = detail;
  fillDetail();
  updateActions();
}

void DetailPane::detailFailed(const PullKey& key, const QString& sentence) {
  if (!current_ || !(current_->key == key)) return;
  state_->setText(sentence);
}

void DetailPane::actionFinished(const PullKey& key, bool ok, const QString& sentence) {
  updateActions();
  if (!current_ || !(current_->key == key)) return;
  actionStatus_->setText(sentence);
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, ok ? QColor(0x1a, 0x7f, 0x37) : QColor(0xcf, 0x22, 0x2e));
  actionStatus_->setPalette(colours);
}

void DetailPane::updateActions() {
  QString login = companion_->identity().login;
  bool ready = current_.has_value() && !companion_->acting(current_->key);
  // The broker lets only the author re-request, re-run and close.
  bool own = ready && current_->row.isAuthor;
  bool open = detail_ && detail_->state == PullDetail::State::open;
  comment_->setEnabled(ready);
  rerequest_->setEnabled(own && detail_ && !detail_->reviewers.empty());
  rerun_->setEnabled(own && !client::failedRunIDs(current_->row).empty());
  close_->setEnabled(own && open);
  QString authorsOnly = tr(" (only the author's account can)");
  comment_->setToolTip(tr("Comment as @%1").arg(login));
  rerequest_->setToolTip(tr("Ask reviewers again, as @%1").arg(login) + (own ? "" : authorsOnly));
  rerun_->setToolTip(tr("Re-run the failed jobs of a workflow run, as @%1").arg(login) +
                     (own ? "" : authorsOnly));
  close_->setToolTip(tr("Close the pull request, as @%1").arg(login) + (own ? "" : authorsOnly));
  comment_->setAccessibleName(tr("Comment as @%1").arg(login));
  rerequest_->setAccessibleName(tr("Re-request reviews as @%1").arg(login));
  rerun_->setAccessibleName(tr("Re-run failed jobs as @%1").arg(login));
  close_->setAccessibleName(tr("Close the pull request as @%1").arg(login));
}

void DetailPane::openItemLink(QTreeWidgetItem* item) {
  if (auto link = OpenableLink::from(item->data(0, kLinkRole).toUrl().toString())) link->open();
}

void DetailPane::openInBrowser() {
  if (!current_) return;
  auto link = OpenableLink::pullRequest(companion_->githubHost(), current_->key.repository,
                                        current_->key.number);
  if (link) link->open();
}

void DetailPane::comment() {
  if (!current_ || !comment_->isEnabled()) return;
  auto* dialog = new CommentDialog(current_->key.display(), companion_->identity().login, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  PullKey key = current_->key;
  connect(dialog, &QDialog::accepted, this, [this, dialog, key] {
    companion_->act(key, PullAction{PullAction::Comment{dialog->text().toStdString()}});
    updateActions();
  });
  dialog->open();
}

void DetailPane::rerequest() {
  if (!current_ || !detail_ || !rerequest_->isEnabled()) return;
  auto* dialog = new RerequestDialog(current_->key.display(), companion_->identity().login,
                                     detail_->reviewers, this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  PullKey key = current_->key;
  connect(dialog, &QDialog::accepted, this, [this, dialog, key] {
    companion_->act(key, PullAction{dialog->chosen()});
    updateActions();
  });
  dialog->open();
}

void DetailPane::rerun() {
  if (!current_ || !rerun_->isEnabled()) return;
  auto runs = client::failedRunIDs(current_->row);
  PullKey key = current_->key;
  QString login = companion_->identity().login;
  auto send = [this, key](int64_t run) {
    companion_->act(key, PullAction{PullAction::RerunFailedJobs{run}});
    updateActions();
  };
  if (runs.size() == 1) {
    auto* box = new QMessageBox(QMessageBox::Question, tr("Re-run failed jobs"),
                                tr("Re-run the failed jobs of workflow run %1 of %2 as @%3?")
                                    .arg(runs.front())
                                    .arg(key.display(), login),
                                QMessageBox::Cancel, this);
    box->setObjectName("rerunConfirmation");
    box->setTextFormat(Qt::PlainText);
    auto* yes = box->addButton(tr("Re-run as @%1").arg(login), QMessageBox::AcceptRole);
    yes->setObjectName("confirmRerunButton");
    box->setAttribute(Qt::WA_DeleteOnClose);
    int64_t run = runs.front();
    connect(box, &QMessageBox::buttonClicked, this, [yes, send, run](QAbstractButton* clicked) {
      if (clicked == yes) send(run);
    });
    box->open();
    return;
  }
  QStringList choices;
  for (int64_t run : runs) choices << tr("Workflow run %1").arg(run);
  auto* dialog = new QInputDialog(this);
  dialog->setObjectName("rerunChoice");
  dialog->setWindowTitle(tr("Re-run failed jobs"));
  dialog->setLabelText(tr("Which workflow run of %1 should re-run its failed jobs, as @%2?")
                           .arg(key.display(), login));
  dialog->setComboBoxItems(choices);
  dialog->setOkButtonText(tr("Re-run as @%1").arg(login));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QInputDialog::textValueSelected, this, [choices, runs, send](const QString& t) {
    auto at = choices.indexOf(t);
    if (at >= 0) send(runs[static_cast<size_t>(at)]);
  });
  dialog->open();
}

void DetailPane::closePull() {
  if (!current_ || !close_->isEnabled()) return;
  PullKey key = current_->key;
  QString login = companion_->identity().login;
  auto* box = new QMessageBox(QMessageBox::Warning, tr("Close pull request"),
                              tr("Close %1 as @%2? It stays on GitHub and can be reopened there.")
                                  .arg(key.display(), login),
                              QMessageBox::Cancel, this);
  box->setObjectName("closeConfirmation");
  box->setTextFormat(Qt::PlainText);
  auto* yes = box->addButton(tr("Close as @%1").arg(login), QMessageBox::DestructiveRole);
  yes->setObjectName("confirmCloseButton");
  box->setDefaultButton(QMessageBox::Cancel);
  box->setAttribute(Qt::WA_DeleteOnClose);
  connect(box, &QMessageBox::buttonClicked, this, [this, yes, key](QAbstractButton* clicked) {
    if (clicked != yes) return;
    companion_->act(key, PullAction{PullAction::Close{}});
    updateActions();
  });
  box->open();
}

}  // namespace zarvopr::desktop
