#include "service/BusCaller.h"

#include <systemd/sd-bus.h>

#include <memory>

namespace zarvopr {

std::optional<BusCaller> BusCaller::of(sd_bus_message* message) {
  const char* sender = sd_bus_message_get_sender(message);
  if (sender == nullptr || sender[0] != ':') return std::nullopt;
  sd_bus_creds* raw = nullptr;
  uint64_t mask = SD_BUS_CREDS_EUID | SD_BUS_CREDS_PID | SD_BUS_CREDS_EXE | SD_BUS_CREDS_AUGMENT;
  if (sd_bus_query_sender_creds(message, mask, &raw) < 0) return std::nullopt;
  std::unique_ptr<sd_bus_creds, decltype(&sd_bus_creds_unref)> creds(raw, &sd_bus_creds_unref);
  // An effective uid filled in from /proc would prove nothing about the connection.
  if (sd_bus_creds_get_augmented_mask(creds.get()) & SD_BUS_CREDS_EUID) return std::nullopt;
  BusCaller caller;
  caller.uniqueName = sender;
  const char* exe = nullptr;
  if (sd_bus_creds_get_euid(creds.get(), &caller.effectiveUser) < 0 ||
      sd_bus_creds_get_pid(creds.get(), &caller.pid) < 0 ||
      sd_bus_creds_get_exe(creds.get(), &exe) < 0 || exe == nullptr) {
    return std::nullopt;
  }
  caller.executable = exe;
  return caller;
}

}  // namespace zarvopr
