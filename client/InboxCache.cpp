#include "InboxCache.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "JsonFields.h"

namespace zarvopr::client {

namespace {

constexpr size_t kMaxFileBytes = 16u << 20;

InboxCache::Entry entryOf(const boost::json::object& row) {
  return {fields::text(row, "id"),        fields::text(row, "repository"),
          fields::integer(row, "number"), fields::text(row, "pullID"),
          fields::text(row, "revision"),  fields::text(row, "title"),
          fields::text(row, "author")};
}

std::string lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

std::filesystem::path InboxCache::defaultPath() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache != nullptr && cache[0] == '/')
    return std::filesystem::path(cache) / "zarvopr/inbox.json";
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/tmp") / ".cache/zarvopr/inbox.json";
}

InboxCache InboxCache::fromPage(const std::string& pageJson) {
  InboxCache cache;
  boost::system::error_code error;
  auto page = boost::json::parse(pageJson, error);
  if (error || !page.is_object()) return cache;
  for (const auto& row : fields::array(page.get_object(), "rows")) {
    if (row.is_object()) cache.entries_.push_back(entryOf(row.get_object()));
  }
  return cache;
}

InboxCache InboxCache::load(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return {};
  std::string text;
  text.resize(kMaxFileBytes);
  file.read(text.data(), static_cast<std::streamsize>(kMaxFileBytes));
  text.resize(static_cast<size_t>(file.gcount()));
  return fromPage(text);
}

void InboxCache::save(const std::filesystem::path& path) const {
  boost::json::array rows;
  for (const auto& entry : entries_) {
    rows.push_back(boost::json::object{{"id", entry.ticket},
                                       {"repository", entry.repository},
                                       {"number", entry.number},
                                       {"pullID", entry.pullID},
                                       {"revision", entry.revision},
                                       {"title", entry.title},
                                       {"author", entry.author}});
  }
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  auto temporary = path;
  temporary += ".new";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file) return;
    file << boost::json::serialize(boost::json::object{{"rows", std::move(rows)}});
    if (!file.flush()) return;
  }
  std::filesystem::permissions(
      temporary, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, error);
  std::filesystem::rename(temporary, path, error);
}

std::optional<InboxCache::Entry> InboxCache::byPull(const std::string& repository,
                                                    int64_t number) const {
  std::string wanted = lower(repository);
  for (const auto& entry : entries_) {
    if (entry.number == number && lower(entry.repository) == wanted) return entry;
  }
  return std::nullopt;
}

std::optional<InboxCache::Entry> InboxCache::byTicket(const std::string& ticket) const {
  std::string wanted = lower(ticket);
  for (const auto& entry : entries_) {
    if (lower(entry.ticket) == wanted) return entry;
  }
  return std::nullopt;
}

}  // namespace zarvopr::client
