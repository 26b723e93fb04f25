#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zarvopr::client {

// What the client remembers of the last inbox it showed: enough to name a pull
// request by OWNER/REPO#N (its node id) and a review by its ticket (the
// revision the user saw). Holds nothing secret; a damaged file reads as empty.
class InboxCache {
 public:
  struct Entry {
    std::string ticket;
    std::string repository;
    int64_t number = 0;
    std::string pullID;
    std::string revision;
    std::string title;
    std::string author;
  };

  // $XDG_CACHE_HOME/zarvopr/inbox.json, else ~/.cache/zarvopr/inbox.json.
  static std::filesystem::path defaultPath();

  static InboxCache load(const std::filesystem::path& path);
  // Remembers the rows of one inbox page (the record's JSON).
  static InboxCache fromPage(const std::string& pageJson);
  // Best effort: the client works without it.
  void save(const std::filesystem::path& path) const;

  std::optional<Entry> byPull(const std::string& repository, int64_t number) const;
  std::optional<Entry> byTicket(const std::string& ticket) const;

 private:
  std::vector<Entry> entries_;
};

}  // namespace zarvopr::client
