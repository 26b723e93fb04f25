#include "RequestWatch.h"

namespace zarvopr::desktop {

std::vector<const InboxItem*> RequestWatch::update(const InboxContent& content) {
  QSet<PullKey> requested;
  std::vector<const InboxItem*> fresh;
  for (const auto& section : content.sections) {
    for (const auto& item : section.items) {
      if (!item.row.requested) continue;
      requested.insert(item.key);
      if (known_ && !known_->contains(item.key)) fresh.push_back(&item);
    }
  }
  known_ = std::move(requested);
  return fresh;
}

void RequestWatch::reset() { known_.reset(); }

}  // namespace zarvopr::desktop
