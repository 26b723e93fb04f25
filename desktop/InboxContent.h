#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>
#include <vector>

#include "PullKey.h"
#include "RowFacts.h"
#include "wire/ReviewRow.h"

namespace zarvopr::desktop {

// One row of the inbox as the app keeps it: the broker's record and what the
// views show of it, made safe once.
struct InboxItem {
  // Without what the app has already read out of it (title and author are
  // below, made safe; previews below; ids and check context ids dropped).
  ReviewRow row;
  PullKey key;
  // The row's id: the ticket a review names.
  QString ticket;
  QString title;
  QString author;
  client::CheckCounts checks;
  std::vector<client::PreviewLink> previews;
};

// A whole inbox page, grouped into the sections the terminal client shows.
// Built away from the GUI thread: a page can hold 10,000 rows.
struct InboxContent {
  struct Section {
    client::InboxSection kind;
    std::vector<InboxItem> items;
  };

  QString account;
  QString accountID;
  // The followed repositories the page was loaded for.
  QStringList repositories;
  QDateTime fetchedAt;
  std::optional<qint64> notLoaded;
  // True when the page was cut short, even with an unknown remainder.
  bool limited = false;
  // Only the sections that have rows, in the fixed section order.
  std::vector<Section> sections;
  size_t rowCount = 0;
  // Rows the reader left out as unusable.
  size_t skipped = 0;

  // nullopt when the reply is not an inbox page at all.
  static std::optional<InboxContent> read(const QByteArray& json);
};

}  // namespace zarvopr::desktop
