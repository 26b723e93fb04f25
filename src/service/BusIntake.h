#pragma once

#include <cstddef>
#include <thread>

namespace zarvopr {

// Everything the session bus sends the broker, on its way to sd-bus: a thread
// of its own reads the bus socket and writes what BusStreamFilter lets
// through into a socket pair whose other end sd-bus reads (sd-bus writes to
// the bus socket directly). Descriptors passed with a message go along with
// it. When the bus socket ends or breaks the protocol, the pair's end closes,
// so that sd-bus sees its connection end.
class BusIntake {
 public:
  // Larger messages never reach sd-bus whole: far above the largest call of
  // the interface (a 300 000-byte action), far below sd-bus's own ceiling.
  static constexpr size_t kMaxMessageBytes = size_t(1) << 20;

  // `busSocket` is connected to the bus; this reads from it but does not
  // own it (sd-bus does, as its output). Throws std::runtime_error when the
  // pair cannot be made.
  explicit BusIntake(int busSocket);
  // Stops the thread; REQUIRES: the bus socket is still open.
  ~BusIntake();
  BusIntake(const BusIntake&) = delete;
  BusIntake& operator=(const BusIntake&) = delete;

  // The end sd-bus reads from; sd-bus owns it once given to sd_bus_set_fd.
  int readerEnd() const { return readerEnd_; }
  void start();

 private:
  void run();
  bool readable();
  bool send(const char* data, size_t size, const int* descriptors, size_t count);

  int busSocket_;
  int readerEnd_ = -1;
  int writerEnd_ = -1;
  int stop_ = -1;
  std::thread thread_;
};

}  // namespace zarvopr
