#include "service/BusMethodCall.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <cerrno>

#include "service/RefusedReplies.h"
#include "storage/FileDescriptor.h"
#include "wire/Text.h"

namespace zarvopr {

namespace {

constexpr const char* kTransportUnavailable = "transportUnavailable";

// What an "s" can hold: sd-bus refuses text that is not UTF-8 and would cut it
// at a NUL. The same holds for the descriptor, so callers see one contract.
bool sendable(const std::string& text) {
  return text.find('\0') == std::string::npos && text::isValidUtf8(text);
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

}  // namespace

BusMethodCall::BusMethodCall(sd_bus_message* message, std::function<void()> afterSend,
                             RefusedReplies* refusals)
    : message_(sd_bus_message_ref(message)),
      afterSend_(std::move(afterSend)),
      refusals_(refusals) {}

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
  if (ok && refusals_ != nullptr) refusals_->sent(message_, cookie);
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
