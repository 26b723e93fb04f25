#include "InboxContent.h"

#include <boost/uuid/uuid_io.hpp>

#include "BrokerRecords.h"
#include "DisplayText.h"
#include "TerminalText.h"

namespace zarvopr::desktop {

namespace {

QDateTime wallTime(Date date) {
  return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(date.unixSeconds() * 1000.0), Qt::UTC);
}

void release(std::string& text) {
  text.clear();
  text.shrink_to_fit();
}

// Drops what the app never reads again, so that the largest page costs the
// least memory: the raw title and author (their safe forms stay), the ids
// and deployments it has already turned into facts, and check links that only
// repeat the check's own link.
void slim(ReviewRow& row) {
  release(row.title);
  release(row.author);
  row.authorID.reset();
  row.accountID.reset();
  row.reviewRequestID.reset();
  row.deploymentLinks.reset();
  row.deployments.reset();
  for (auto& check : row.checks) {
    check.contextID.reset();
    check.deploymentAssociation.reset();
    if (!check.links) continue;
    auto& links = *check.links;
    std::erase_if(links, [&](const CheckDestination& link) {
      return link.role == CheckLinkRole::details && check.url && link.url == *check.url;
    });
    if (links.empty()) check.links.reset();
  }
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
  slim(row);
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
  for (const auto& repository : page.repositories) {
    content.repositories << QString::fromStdString(repository);
  }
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
