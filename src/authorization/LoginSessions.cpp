#include "authorization/LoginSessions.h"

#include <systemd/sd-login.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace zarvopr {
namespace {

struct Freed {
  void operator()(char* text) const { std::free(text); }
};
using Owned = std::unique_ptr<char, Freed>;

Owned sessionOf(const PeerProcess& process) {
  char* session = nullptr;
  if (sd_pid_get_session(process.pid, &session) >= 0) return Owned(session);
  if (sd_uid_get_display(process.uid, &session) >= 0) return Owned(session);
  return nullptr;
}

bool isActive(const char* session) {
  uid_t uid = 0;
  char* state = nullptr;
  if (sd_session_get_uid(session, &uid) >= 0 && sd_uid_get_state(uid, &state) >= 0) {
    Owned owned(state);
    return std::string_view(state) == "active";
  }
  return sd_session_is_active(session) > 0;
}

}  // namespace

bool LogindSessions::hasActiveLocalSession(const PeerProcess& process) const {
  Owned session = sessionOf(process);
  if (!session) return false;
  char* seat = nullptr;
  if (sd_session_get_seat(session.get(), &seat) < 0) return false;
  Owned ownedSeat(seat);
  return isActive(session.get());
}

}  // namespace zarvopr
