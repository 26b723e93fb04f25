#pragma once

#include "platform/PeerProcess.h"

namespace zarvopr {

// What the login manager knows of a client process: whether it sits in an
// active local session, which is where polkit applies the action's "active"
// defaults. Asked only to explain a refusal, never to decide one.
class LoginSessions {
 public:
  virtual ~LoginSessions() = default;
  virtual bool hasActiveLocalSession(const PeerProcess& process) const = 0;
};

// logind through sd-login, judged as polkit judges it: the process's own
// session, else its user's graphical session; local when it has a seat,
// active when logind says the user is. Reads logind's state files only, so it
// never blocks. Without logind nothing is active.
class LogindSessions final : public LoginSessions {
 public:
  bool hasActiveLocalSession(const PeerProcess& process) const override;
};

}  // namespace zarvopr
