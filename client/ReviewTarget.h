#pragma once

#include <optional>

#include "InboxCache.h"

namespace zarvopr::client {

// A ticket lives only as long as the broker's inbox snapshot, which ends with
// the connection whose load produced it; every zarvopr run is a connection of
// its own, so a ticket printed by an earlier run is stale by the time the user
// reviews. A review therefore loads its own
// inbox and names the same pull request by its row there, keeping the revision
// the user saw: the broker refuses it if the head has moved since.
//
// The row of `page` for the pull request `seen` names, with `seen`'s revision;
// none when the page lacks it or now holds a different pull request there.
std::optional<InboxCache::Entry> reviewTarget(const InboxCache::Entry& seen,
                                              const InboxCache& page);

}  // namespace zarvopr::client
