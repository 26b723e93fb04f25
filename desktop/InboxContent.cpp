#include "InboxContent.h"

#include <boost/uuid/uuid_io.hpp>

#include "BrokerRecords.h"
#include "DisplayText.h"
#include "TerminalText.h"

namespace zarvopr::desktop {

namespace {

QDateTime wallTime(Date date) {
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date.unixSeconds() * 1000.0),
                                        Qt::UTC);
}

InboxItem itemOf(ReviewRow&& row) {
  InboxItem item;
  item.key = {QString::fromStdString(row.repository), row.number};
  item.ticket = QString::fromStdString(boost::uuids::to_string(row.id)).toUpper();
  item.title = text::line(row.title);
  item.author = text::line(row.author);
  item.checks = client::countChecks(row.checks);
  item.previews = client::previewLinks(row);
  for (auto& preview : item.previews) preview.label = client::terminal::singleLine(preview.label);
  item.row = std::move(row);
  return item;
}

}  // namespace

std::optional<InboxContent> InboxContent::read(const QByteArray& json) {
  auto reading = client::records::readInboxPage(
      std::string_view(json.constData(), static_cast<size_t>(json.size())));
  if (!reading) return std::nullopt;
  auto& page = reading->record;
  InboxContent content;
  content.account = text::line(page.account);
  content.accountID = QString::fromStdString(page.accountID.value_or(""));
  content.fetchedAt = wallTime(page.fetchedAt);
  content.limited = page.limit.has_value();
  if (page.limit) content.notLoaded = page.limit->notLoaded;
  content.skipped = reading->skipped;
  std::array<std::vector<InboxItem>, client::kInboxSections> grouped;
  for (auto& row : page.rows) {
    auto section = static_cast<size_t>(client::sectionOf(row));
    grouped[section].push_back(itemOf(std::move(row)));
  }
  for (size_t section = 0; section < grouped.size(); ++section) {
    if (grouped[section].empty()) continue;
    content.rowCount += grouped[section].size();
    content.sections.push_back(
        {static_cast<client::InboxSection>(section), std::move(grouped[section])});
  }
  return content;
}

}  // namespace zarvopr::desktop
