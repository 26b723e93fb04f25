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
  State(asio::io_context& io, sd_bus* bus, std::function<void()> onLost)
      : io(io), bus(bus), descriptor(io), timer(io), onLost(std::move(onLost)) {}

  asio::io_context& io;
  sd_bus* bus;
  asio::posix::stream_descriptor descriptor;
  asio::steady_timer timer;
  std::function<void()> onLost;
  bool readWaiting = false;
  bool writeWaiting = false;
  bool stopped = false;

  void process();
  void arm();
  void lose();
  void waitFor(asio::posix::descriptor_base::wait_type type, bool& waiting);
  void armTimer();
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
  for (;;) {
    int r = sd_bus_process(bus, nullptr);
    if (r < 0) return lose();
    if (r == 0) break;
  }
  if (sd_bus_is_open(bus) <= 0) return lose();
  arm();
}

void BusEventLoop::State::arm() {
  int events = sd_bus_get_events(bus);
  if (events < 0) return lose();
  if (events & POLLIN) waitFor(asio::posix::descriptor_base::wait_read, readWaiting);
  if (events & POLLOUT) waitFor(asio::posix::descriptor_base::wait_write, writeWaiting);
  armTimer();
}

void BusEventLoop::State::waitFor(asio::posix::descriptor_base::wait_type type, bool& waiting) {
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
  descriptor.cancel();
  if (onLost) onLost();
}

BusEventLoop::BusEventLoop(asio::io_context& io, sd_bus* bus, std::function<void()> onLost)
    : state_(std::make_shared<State>(io, bus, std::move(onLost))) {}

// The timer's cancel() reports errors by throwing, but its service never sets one.
BusEventLoop::~BusEventLoop() {  // NOLINT(bugprone-exception-escape)
  state_->stopped = true;
  state_->timer.cancel();
  if (state_->descriptor.is_open()) {
    boost::system::error_code ignored;
    state_->descriptor.cancel(ignored);
    // The bus owns its descriptor.
    (void)state_->descriptor.release();
  }
}

void BusEventLoop::start() {
  int fd = sd_bus_get_fd(state_->bus);
  if (fd < 0) return state_->lose();
  state_->descriptor.assign(fd);
  state_->process();
}

void BusEventLoop::wake() {
  asio::post(state_->io, [state = state_] { state->process(); });
}

}  // namespace zarvopr
