#pragma once

#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}
struct sd_bus;

namespace zarvopr {

// Drives one sd-bus connection from the service's io_context: waits for the
// bus's descriptors and its own time-out, then lets sd-bus process, a bounded
// number of messages at a time so that the rest of the loop (replies, the
// session's steps) gets its turn however much is waiting. Single-threaded:
// use it only from the io_context's thread, except wake(), which may be
// called from anywhere.
class BusEventLoop {
 public:
  static constexpr int kMessagesPerTurn = 64;

  // `input` and `output` are the descriptors sd-bus reads and writes (they
  // may be one); sd-bus owns them. `onLost` runs once, on the io_context,
  // when the connection has ended.
  BusEventLoop(boost::asio::io_context& io, sd_bus* bus, int input, int output,
               std::function<void()> onLost);
  ~BusEventLoop();  // NOLINT(bugprone-exception-escape): see the definition

  BusEventLoop(const BusEventLoop&) = delete;
  BusEventLoop& operator=(const BusEventLoop&) = delete;

  void start();
  // Messages queued outside a bus callback (asynchronous replies) go out only
  // when the loop processes again.
  void wake();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace zarvopr
