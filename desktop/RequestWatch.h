#pragma once

#include <QSet>
#include <optional>
#include <vector>

#include "InboxContent.h"

namespace zarvopr::desktop {

// Tells which review requests are new since the previous page, so that a
// notification appears for each new one and never for what the first page
// of an account already held.
class RequestWatch {
 public:
  // The rows of `content` whose review is requested and whose pull request
  // the previous page did not request; nothing for the first page.
  std::vector<const InboxItem*> update(const InboxContent& content);
  // The next page is a first page again (another account).
  void reset();

 private:
  std::optional<QSet<PullKey>> known_;
};

}  // namespace zarvopr::desktop
