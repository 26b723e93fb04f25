#include "service/BusMethodCall.h"

#include <systemd/sd-bus.h>

namespace zarvopr {

namespace {
constexpr const char* kTransportUnavailable = "transportUnavailable";
}

BusMethodCall::BusMethodCall(sd_bus_message* message, std::function<void()> afterSend)
    : message_(sd_bus_message_ref(message)), afterSend_(std::move(afterSend)) {}

BusMethodCall::~BusMethodCall() { sd_bus_message_unref(message_); }

void BusMethodCall::replyData(const std::optional<std::string>& data,
                              const std::optional<std::string>& failure) {
  if (answered_) return;
  if (!data) return replyFailure(failure.value_or(kTransportUnavailable));
  if (data->size() > kMaxReplyBytes) return replyFailure(kTransportUnavailable);
  // Fails, for one, on text that is not UTF-8; then the call still gets its answer.
  if (sd_bus_reply_method_return(message_, "s", data->c_str()) < 0) {
    return replyFailure(kTransportUnavailable);
  }
  sent();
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
