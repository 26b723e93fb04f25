#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <map>

namespace zarvopr {

// The bus does not deliver a Unix descriptor to a peer that did not ask for
// them: it drops the reply and tells its sender, and the caller would wait for
// ever. This watches the descriptor replies sent on one bus connection and
// answers such a call with the failure transportUnavailable instead.
//
// Holds the calls it watches for a minute (the bus refuses at once); destroy
// it before the bus, since each call holds a reference to the bus. Use only
// on the bus's thread.
class RefusedReplies {
 public:
  explicit RefusedReplies(sd_bus* bus);
  ~RefusedReplies();
  RefusedReplies(const RefusedReplies&) = delete;
  RefusedReplies& operator=(const RefusedReplies&) = delete;

  // `reply`, the answer to `call`, carried a descriptor.
  void sent(sd_bus_message* call, uint64_t reply);

  size_t watched() const { return calls_.size(); }

 private:
  struct Watched {
    sd_bus_message* call;
    std::chrono::steady_clock::time_point until;
  };

  static int onMessage(sd_bus_message* message, void* userdata, sd_bus_error* error);
  void forgetExpired();

  sd_bus_slot* filter_ = nullptr;
  std::map<uint64_t, Watched> calls_;  // by the cookie of the reply
};

}  // namespace zarvopr
