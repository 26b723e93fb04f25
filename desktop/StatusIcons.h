#pragma once

#include <QColor>
#include <QIcon>

#include "wire/ReviewRow.h"

namespace zarvopr::desktop {

// The few status pictures of the app, drawn rather than loaded, so that they
// look the same on every platform and theme.
namespace icons {

QIcon buildStatus(BuildStatus status);
QIcon newComments();
// The app's own icon, with the number of review requests on it when there
// are any (the tray shows it).
QIcon app(int reviewRequests = 0);

QColor colorOf(BuildStatus status);

}  // namespace icons

}  // namespace zarvopr::desktop
