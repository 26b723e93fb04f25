#include "service/BusMethodCall.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "storage/FileDescriptor.h"
#include "wire/Text.h"

namespace zarvopr {

namespace {

constexpr const char* kTransportUnavailable = "transportUnavailable";
constexpr const char* kBusDriver = "org.freedesktop.DBus";
// The bus refuses an undeliverable reply in the same step as it receives it.
constexpr auto kRefusalWindow = std::chrono::seconds(60);

// What an "s" can hold: sd-bus refuses text that is not UTF-8 and would cut it
// at a NUL. The same holds for the descriptor, so callers see one contract.
bool sendable(const std::string& text) {
  return std::memchr(text.data(), '\0', text.size()) == nullptr && text::isValidUtf8(text);
}

FileDescriptor sealedCopy(const std::string& text) {
  FileDescriptor memfd(memfd_create("zarvopr-reply", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!memfd.valid()) return {};
  size_t written = 0;
  while (written < text.size()) {
    ssize_t n = write(memfd.get(), text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    written += static_cast<size_t>(n);
  }
  // Sealed, the caller may map it without fearing that it shrinks or changes.
  if (fcntl(memfd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) <
          0 ||
      lseek(memfd.get(), 0, SEEK_SET) != 0) {
    return {};
  }
  return memfd;
}

// The bus does not deliver a descriptor to a peer that did not ask for them;
// it tells the sender instead, and the caller would wait for ever. This watch
// answers the call with a failure then. It lives in a floating filter slot,
// freed when it has fired or expired, or with the bus.
struct RefusalWatch {
  sd_bus_message* call = nullptr;
  uint64_t cookie = 0;
  std::chrono::steady_clock::time_point until;
  sd_bus_slot* slot = nullptr;
};

int onRefusal(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* watch = static_cast<RefusalWatch*>(userdata);
  uint64_t replyTo = 0;
  const char* sender = sd_bus_message_get_sender(message);
  bool refused = sd_bus_message_is_method_error(message, SD_BUS_ERROR_NOT_SUPPORTED) &&
                 sd_bus_message_get_reply_cookie(message, &replyTo) >= 0 &&
                 replyTo == watch->cookie && sender != nullptr &&
                 std::strcmp(sender, kBusDriver) == 0;
  if (refused) {
    sd_bus_error error =
        SD_BUS_ERROR_MAKE_CONST(BusMethodCall::kFailureError, kTransportUnavailable);
    sd_bus_reply_method_error(watch->call, &error);
  }
  // sd-bus holds the slot while this runs and frees it (and the watch) after.
  if (refused || std::chrono::steady_clock::now() > watch->until) sd_bus_slot_unref(watch->slot);
  return refused ? 1 : 0;
}

void dropWatch(void* userdata) {
  auto* watch = static_cast<RefusalWatch*>(userdata);
  sd_bus_message_unref(watch->call);
  delete watch;
}

void watchForRefusal(sd_bus_message* call, uint64_t cookie) {
  auto* watch = new RefusalWatch{sd_bus_message_ref(call), cookie,
                                 std::chrono::steady_clock::now() + kRefusalWindow};
  sd_bus_slot* slot = nullptr;
  if (sd_bus_add_filter(sd_bus_message_get_bus(call), &slot, onRefusal, watch) < 0) {
    dropWatch(watch);
    return;
  }
  sd_bus_slot_set_destroy_callback(slot, dropWatch);
  watch->slot = slot;
  sd_bus_slot_set_floating(slot, 1);
  sd_bus_slot_unref(slot);
}

}  // namespace

BusMethodCall::BusMethodCall(sd_bus_message* message, std::function<void()> afterSend)
    : message_(sd_bus_message_ref(message)), afterSend_(std::move(afterSend)) {}

BusMethodCall::~BusMethodCall() { sd_bus_message_unref(message_); }

void BusMethodCall::replyData(const std::optional<std::string>& data,
                              const std::optional<std::string>& failure) {
  if (answered_) return;
  if (!data) return replyFailure(failure.value_or(kTransportUnavailable));
  if (!sendable(*data)) return replyFailure(kTransportUnavailable);
  if (data->size() > kMaxStringReplyBytes) {
    if (!replyDescriptor(*data)) return replyFailure(kTransportUnavailable);
  } else if (sd_bus_reply_method_return(message_, "s", data->c_str()) < 0) {
    return replyFailure(kTransportUnavailable);
  }
  sent();
}

bool BusMethodCall::replyDescriptor(const std::string& text) {
  if (sd_bus_message_get_expect_reply(message_) == 0) return true;
  FileDescriptor memfd = sealedCopy(text);
  if (!memfd.valid()) return false;
  sd_bus_message* reply = nullptr;
  uint64_t cookie = 0;
  // sd-bus keeps a duplicate of the descriptor; ours closes on the way out.
  bool ok = sd_bus_message_new_method_return(message_, &reply) >= 0 &&
            sd_bus_message_append(reply, "h", memfd.get()) >= 0 &&
            sd_bus_send(nullptr, reply, &cookie) >= 0;
  sd_bus_message_unref(reply);
  if (ok) watchForRefusal(message_, cookie);
  return ok;
}

void BusMethodCall::replyEmpty(const std::optional<std::string>& failure) {
  if (answered_) return;
  if (failure) return replyFailure(*failure);
  if (sd_bus_reply_method_return(message_, "") < 0) return replyFailure(kTransportUnavailable);
  sent();
}

void BusMethodCall::replyFailure(const std::string& wireString) {
  sd_bus_error error = SD_BUS_ERROR_MAKE_CONST(kFailureError, wireString.c_str());
  if (sd_bus_reply_method_error(message_, &error) < 0) {
    sd_bus_error fallback = SD_BUS_ERROR_MAKE_CONST(kFailureError, kTransportUnavailable);
    sd_bus_reply_method_error(message_, &fallback);
  }
  sent();
}

void BusMethodCall::sent() {
  answered_ = true;
  if (afterSend_) afterSend_();
}

}  // namespace zarvopr
