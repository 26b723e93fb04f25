#include "service/BusIntake.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/BusStreamFilter.h"

namespace zarvopr {

namespace {

constexpr size_t kReadBytes = 65536;
// The kernel passes at most this many descriptors with one send.
constexpr size_t kMaxDescriptors = 253;

void closeAll(std::vector<int>& descriptors) {
  for (int fd : descriptors) ::close(fd);
  descriptors.clear();
}

void takeDescriptors(msghdr& header, std::vector<int>& into) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    const auto* data = reinterpret_cast<const unsigned char*>(CMSG_DATA(c));
    for (size_t i = 0; i < count; ++i) {
      int fd = -1;
      std::memcpy(&fd, data + i * sizeof(int), sizeof(int));
      into.push_back(fd);
    }
  }
}

}  // namespace

BusIntake::BusIntake(int busSocket) : busSocket_(busSocket) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) < 0) {
    throw std::runtime_error("cannot make the bus reader's socket pair");
  }
  readerEnd_ = pair[0];
  writerEnd_ = pair[1];
  stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stop_ < 0 || ::fcntl(writerEnd_, F_SETFL, O_NONBLOCK) < 0) {
    ::close(readerEnd_);
    ::close(writerEnd_);
    if (stop_ >= 0) ::close(stop_);
    throw std::runtime_error("cannot set up the bus reader");
  }
}

BusIntake::~BusIntake() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    (void)!::write(stop_, &one, sizeof one);
    thread_.join();
  } else if (writerEnd_ >= 0) {
    ::close(writerEnd_);
  }
  ::close(stop_);
}

void BusIntake::start() {
  thread_ = std::thread([this] { run(); });
}

bool BusIntake::readable() {
  std::array<pollfd, 2> fds{{{busSocket_, POLLIN, 0}, {stop_, POLLIN, 0}}};
  for (;;) {
    int r = ::poll(fds.data(), fds.size(), -1);
    if (r < 0 && errno == EINTR) continue;
    return r > 0 && fds[1].revents == 0;
  }
}

bool BusIntake::send(const char* data, size_t size, const int* descriptors, size_t count) {
  alignas(cmsghdr) std::array<unsigned char, CMSG_SPACE(sizeof(int) * kMaxDescriptors)> control{};
  while (size > 0) {
    iovec chunk{const_cast<char*>(data), size};
    msghdr header{};
    header.msg_iov = &chunk;
    header.msg_iovlen = 1;
    if (count > 0) {
      header.msg_control = control.data();
      header.msg_controllen = CMSG_SPACE(sizeof(int) * count);
      cmsghdr* c = CMSG_FIRSTHDR(&header);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int) * count);
      std::memcpy(CMSG_DATA(c), descriptors, sizeof(int) * count);
    }
    ssize_t n = ::sendmsg(writerEnd_, &header, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= size_t(n);
      count = 0;  // they went with the first byte
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    std::array<pollfd, 2> fds{{{writerEnd_, POLLOUT, 0}, {stop_, POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return false;
    if (fds[1].revents != 0) return false;
  }
  return true;
}

void BusIntake::run() {
  BusStreamFilter filter(kMaxMessageBytes);
  std::vector<char> buffer(kReadBytes);
  alignas(cmsghdr)
      std::array<unsigned char, CMSG_SPACE(sizeof(int) * kMaxDescriptors) + CMSG_SPACE(64)>
          control{};
  std::vector<int> pending;
  std::string out;
  while (readable()) {
    iovec chunk{buffer.data(), filter.wanted(buffer.size())};
    msghdr header{};
    header.msg_iov = &chunk;
    header.msg_iovlen = 1;
    header.msg_control = control.data();
    header.msg_controllen = control.size();
    ssize_t n = ::recvmsg(busSocket_, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (n <= 0) break;
    takeDescriptors(header, pending);
    out.clear();
    BusStreamFilter::Step step = filter.feed(std::string_view(buffer.data(), size_t(n)), out);
    if (step.broken) break;
    if (!step.forwarding || pending.size() > kMaxDescriptors) closeAll(pending);
    if (out.empty()) continue;
    bool sent = send(out.data(), out.size(), pending.data(), pending.size());
    closeAll(pending);
    if (!sent) break;
  }
  closeAll(pending);
  ::close(writerEnd_);
  writerEnd_ = -1;
}

}  // namespace zarvopr
