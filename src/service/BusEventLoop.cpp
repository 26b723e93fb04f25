#include "service/BusEventLoop.h"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>

namespace zarvopr {

namespace asio = boost::asio;

struct BusEventLoop::State : std::enable_shared_from_this<State> {
  State(asio::io_context& io, sd_bus* bus, int input, int output, std::function<void()> onLost)
      : io(io),
        bus(bus),
        inputFd(input),
        outputFd(output),
        input(io),
        output(io),
        timer(io),
        onLost(std::move(onLost)) {}

  asio::io_context& io;
  sd_bus* bus;
  int inputFd;
  int outputFd;
  asio::posix::stream_descriptor input;
  asio::posix::stream_descriptor output;  // unused when the bus has one descriptor
  asio::steady_timer timer;
  std::function<void()> onLost;
  bool readWaiting = false;
  bool writeWaiting = false;
  bool continuing = false;
  bool stopped = false;

  void process();
  void arm();
  void lose();
  void waitFor(asio::posix::stream_descriptor& descriptor,
               asio::posix::descriptor_base::wait_type type, bool& waiting);
  void armTimer();
  void release();
};

namespace {

uint64_t monotonicMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

}  // namespace

void BusEventLoop::State::process() {
  if (stopped) return;
  for (int turn = 0; turn < kMessagesPerTurn; ++turn) {
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) return lose();
    if (r == 0) {
      if (sd_bus_is_open(bus) <= 0) return lose();
      return arm();
    }
  }
  // More is waiting: the handlers queued meanwhile go first.
  arm();
  if (continuing) return;
  continuing = true;
  asio::post(io, [self = shared_from_this()] {
    self->continuing = false;
    self->process();
  });
}

void BusEventLoop::State::arm() {
  int events = sd_bus_get_events(bus);
  if (events < 0) return lose();
  if (events & POLLIN) waitFor(input, asio::posix::descriptor_base::wait_read, readWaiting);
  if (events & POLLOUT) {
    waitFor(output.is_open() ? output : input, asio::posix::descriptor_base::wait_write,
            writeWaiting);
  }
  armTimer();
}

void BusEventLoop::State::waitFor(asio::posix::stream_descriptor& descriptor,
                                  asio::posix::descriptor_base::wait_type type, bool& waiting) {
  if (waiting) return;
  waiting = true;
  descriptor.async_wait(type, [self = shared_from_this(), &waiting](boost::system::error_code) {
    waiting = false;
    self->process();
  });
}

void BusEventLoop::State::armTimer() {
  uint64_t deadline = UINT64_MAX;
  if (sd_bus_get_timeout(bus, &deadline) < 0 || deadline == UINT64_MAX) {
    timer.cancel();
    return;
  }
  // sd-bus reports an absolute CLOCK_MONOTONIC time, as does steady_clock on Linux.
  uint64_t now = monotonicMicroseconds();
  timer.expires_after(std::chrono::microseconds(deadline > now ? deadline - now : 0));
  timer.async_wait([self = shared_from_this()](boost::system::error_code error) {
    if (error != asio::error::operation_aborted) self->process();
  });
}

void BusEventLoop::State::lose() {
  if (stopped) return;
  stopped = true;
  timer.cancel();
  input.cancel();
  if (output.is_open()) output.cancel();
  if (onLost) onLost();
}

// The bus owns its descriptors.
void BusEventLoop::State::release() {
  for (auto* descriptor : {&input, &output}) {
    if (!descriptor->is_open()) continue;
    boost::system::error_code ignored;
    descriptor->cancel(ignored);
    (void)descriptor->release();
  }
}

BusEventLoop::BusEventLoop(asio::io_context& io, sd_bus* bus, int input, int output,
                           std::function<void()> onLost)
    : state_(std::make_shared<State>(io, bus, input, output, std::move(onLost))) {}

// The timer's cancel() reports errors by throwing, but its service never sets one.
BusEventLoop::~BusEventLoop() {  // NOLINT(bugprone-exception-escape)
  state_->stopped = true;
  state_->timer.cancel();
  state_->release();
}

void BusEventLoop::start() {
  if (state_->inputFd < 0 || state_->outputFd < 0) return state_->lose();
  state_->input.assign(state_->inputFd);
  if (state_->outputFd != state_->inputFd) state_->output.assign(state_->outputFd);
  state_->process();
}

void BusEventLoop::wake() {
  asio::post(state_->io, [state = state_] { state->process(); });
}

}  // namespace zarvopr
