#include "ReviewTarget.h"

namespace zarvopr::client {

std::optional<InboxCache::Entry> reviewTarget(const InboxCache::Entry& seen,
                                              const InboxCache& page) {
  auto row = page.byPull(seen.repository, seen.number);
  if (!row || row->pullID != seen.pullID) return std::nullopt;
  row->revision = seen.revision;
  return row;
}

}  // namespace zarvopr::client
