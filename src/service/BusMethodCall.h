#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

struct sd_bus_message;

namespace zarvopr {

// One method call of the interface waiting for its asynchronous reply. Keeps
// the message alive until it has been answered; answers at most once (later
// attempts are ignored). Use only on the bus's thread.
class BusMethodCall {
 public:
  static constexpr const char* kFailureError = "org.zarvopr.Broker1.Failure";
  // The bus drops a peer that sends an oversized message; the records stay
  // far below this, so a larger reply means something went wrong.
  static constexpr size_t kMaxReplyBytes = 16u << 20;

  // `afterSend` runs after each reply, so that the bus loop sends it.
  BusMethodCall(sd_bus_message* message, std::function<void()> afterSend);
  ~BusMethodCall();
  BusMethodCall(const BusMethodCall&) = delete;
  BusMethodCall& operator=(const BusMethodCall&) = delete;

  // Pair replies: the JSON text as "s", or the failure.
  void replyData(const std::optional<std::string>& data, const std::optional<std::string>& failure);
  // String-only replies: an empty return, or the failure.
  void replyEmpty(const std::optional<std::string>& failure);

 private:
  void replyFailure(const std::string& wireString);
  void sent();

  sd_bus_message* message_;
  std::function<void()> afterSend_;
  bool answered_ = false;
};

}  // namespace zarvopr
