#include "authorization/LoginSessions.h"

#include <gtest/gtest.h>

namespace zarvopr {
namespace {

// The service manager is never part of a login session, a process that does
// not exist is in none, and neither root nor a user that does not exist has a
// graphical one to fall back on.
TEST(LogindSessions, ProcessesOutsideAnySessionHaveNone) {
  const LogindSessions sessions;
  EXPECT_FALSE(sessions.hasActiveLocalSession({1, 0, 0}));
  EXPECT_FALSE(sessions.hasActiveLocalSession({0x3fffffff, 0, static_cast<uid_t>(-2)}));
}

}  // namespace
}  // namespace zarvopr
