#pragma once

#include <QAbstractListModel>
#include <memory>

#include "wire/PullDetail.h"

namespace zarvopr::desktop {

// A pull request's timeline, one row per event: who did what and when on the
// first line, the event's text (plain, made safe) below it, and a mark when
// GitHub's text was cut short.
class TimelineModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    // The event's kind as its wire name ("comment", "forcePushed", …).
    KindRole = Qt::UserRole + 1,
    // The first line alone: actor, what happened, when.
    HeadlineRole,
  };

  explicit TimelineModel(QObject* parent = nullptr);

  void setEvents(std::vector<PullDetail::Event> events);
  void clear();

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  // "@hubot requested changes · 2024-05-01 12:05"
  static QString headline(const PullDetail::Event& event);
  static QString whatHappened(const PullDetail::Event& event);

 private:
  struct Row {
    PullDetail::Event event;
    QString headline;
    QString text;
  };
  std::vector<Row> rows_;
};

}  // namespace zarvopr::desktop
