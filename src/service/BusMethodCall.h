#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

struct sd_bus_message;

namespace zarvopr {

class RefusedReplies;

// One method call of the interface waiting for its asynchronous reply. Keeps
// the message alive until it has been answered; answers at most once (later
// attempts are ignored). Use only on the bus's thread.
//
// A data reply is the JSON text as "s" when it fits in one message, and
// otherwise an "h": a sealed memfd holding the text from offset 0. Text that
// is not UTF-8 or holds a NUL is never sent (transportUnavailable). With
// RefusedReplies, a caller whose connection takes no descriptors gets
// transportUnavailable for a text that does not fit.
class BusMethodCall {
 public:
  static constexpr const char* kFailureError = "org.zarvopr.Broker1.Failure";
  // sd-bus and the bus refuse a message above 128 MiB, and the bus drops the
  // peer that sends one. The room left is for the header: two bus names of at
  // most 255 bytes and a few fields of 8.
  static constexpr size_t kMaxStringReplyBytes = (size_t{128} << 20) - 4096;

  // `afterSend` runs after each reply, so that the bus loop sends it.
  // `refusals`, when given, must outlive the call.
  BusMethodCall(sd_bus_message* message, std::function<void()> afterSend,
                RefusedReplies* refusals = nullptr);
  ~BusMethodCall();
  BusMethodCall(const BusMethodCall&) = delete;
  BusMethodCall& operator=(const BusMethodCall&) = delete;

  // Pair replies: the JSON text, or the failure.
  void replyData(const std::optional<std::string>& data, const std::optional<std::string>& failure);
  // String-only replies: an empty return, or the failure.
  void replyEmpty(const std::optional<std::string>& failure);

 private:
  bool replyDescriptor(const std::string& text);
  void replyFailure(const std::string& wireString);
  void sent();

  sd_bus_message* message_;
  std::function<void()> afterSend_;
  RefusedReplies* refusals_;
  bool answered_ = false;
};

}  // namespace zarvopr
