#pragma once

#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}
struct sd_bus;

namespace zarvopr {

// Drives one sd-bus connection from the service's io_context: waits for the
// bus descriptor and the bus's own time-out, then lets sd-bus process until it
// has nothing left. Single-threaded: use it only from the io_context's thread,
// except wake(), which may be called from anywhere.
class BusEventLoop {
 public:
  // `onLost` runs once, on the io_context, when the connection has ended.
  BusEventLoop(boost::asio::io_context& io, sd_bus* bus, std::function<void()> onLost);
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
