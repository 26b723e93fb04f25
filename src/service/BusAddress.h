#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zarvopr {

// Where the session bus listens, found as sd-bus finds it
// ($DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus), so that the broker
// can open the socket itself and put its own reader in front of sd-bus.
// Only the unix transport is supported: it is what a desktop session uses.
class BusAddress {
 public:
  struct Socket {
    std::string name;  // a path, or an abstract name without its leading NUL
    bool abstract = false;

    bool operator==(const Socket&) const = default;
  };

  // The unix sockets a D-Bus address list names, in order; entries of other
  // transports, and malformed entries, are left out.
  static std::vector<Socket> parse(std::string_view address);
  // The session bus's address list; empty when the environment names none.
  static std::string session();
  // A connected, close-on-exec stream socket to the first socket that
  // accepts. Throws std::runtime_error when none does.
  static int connect(const std::vector<Socket>& sockets);
};

}  // namespace zarvopr
