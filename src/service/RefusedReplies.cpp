#include "service/RefusedReplies.h"

#include <systemd/sd-bus.h>

#include <cstring>

#include "service/BusMethodCall.h"

namespace zarvopr {

namespace {

constexpr const char* kBusDriver = "org.freedesktop.DBus";
constexpr auto kWindow = std::chrono::seconds(60);

}  // namespace

RefusedReplies::RefusedReplies(sd_bus* bus) {
  // Without the filter a refused reply stays unanswered, as before.
  sd_bus_add_filter(bus, &filter_, onMessage, this);
}

RefusedReplies::~RefusedReplies() {
  sd_bus_slot_unref(filter_);
  for (auto& [cookie, watched] : calls_) sd_bus_message_unref(watched.call);
}

void RefusedReplies::sent(sd_bus_message* call, uint64_t reply) {
  forgetExpired();
  auto until = std::chrono::steady_clock::now() + kWindow;
  auto [at, added] = calls_.try_emplace(reply, Watched{call, until});
  if (added) sd_bus_message_ref(call);
}

void RefusedReplies::forgetExpired() {
  auto now = std::chrono::steady_clock::now();
  for (auto at = calls_.begin(); at != calls_.end();) {
    if (at->second.until >= now) {
      ++at;
      continue;
    }
    sd_bus_message_unref(at->second.call);
    at = calls_.erase(at);
  }
}

int RefusedReplies::onMessage(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* self = static_cast<RefusedReplies*>(userdata);
  uint64_t replyTo = 0;
  const char* sender = sd_bus_message_get_sender(message);
  if (!sd_bus_message_is_method_error(message, SD_BUS_ERROR_NOT_SUPPORTED) ||
      sd_bus_message_get_reply_cookie(message, &replyTo) < 0 || sender == nullptr ||
      std::strcmp(sender, kBusDriver) != 0) {
    return 0;
  }
  auto found = self->calls_.find(replyTo);
  if (found == self->calls_.end()) return 0;
  sd_bus_error failure =
      SD_BUS_ERROR_MAKE_CONST(BusMethodCall::kFailureError, "transportUnavailable");
  sd_bus_reply_method_error(found->second.call, &failure);
  sd_bus_message_unref(found->second.call);
  self->calls_.erase(found);
  return 1;
}

}  // namespace zarvopr
