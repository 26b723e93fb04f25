#include "service/BusIntake.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace zarvopr {
namespace {

std::string message(uint8_t type, size_t body) {
  std::string bytes(16, '\0');
  bytes[0] = 'l';
  bytes[1] = char(type);
  bytes[3] = 1;
  for (int i = 0; i < 4; ++i) bytes[4 + size_t(i)] = char((body >> (8 * i)) & 0xff);
  bytes[8] = 1;
  bytes[12] = 8;  // eight bytes of fields
  return bytes + std::string(8, 'f') + std::string(body, 'b');
}

// One send, with descriptors attached to its first byte, as the daemon sends.
void sendWith(int socket, const std::string& bytes, std::vector<int> descriptors) {
  iovec chunk{const_cast<char*>(bytes.data()), bytes.size()};
  msghdr header{};
  header.msg_iov = &chunk;
  header.msg_iovlen = 1;
  alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int) * 4)] = {};
  if (!descriptors.empty()) {
    header.msg_control = control;
    header.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
    cmsghdr* c = CMSG_FIRSTHDR(&header);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
    std::memcpy(CMSG_DATA(c), descriptors.data(), sizeof(int) * descriptors.size());
  }
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::sendmsg(socket, &header, 0);
    ASSERT_GT(n, 0);
    sent += size_t(n);
    chunk.iov_base = const_cast<char*>(bytes.data()) + sent;
    chunk.iov_len = bytes.size() - sent;
    header.msg_control = nullptr;
    header.msg_controllen = 0;
  }
}

struct Received {
  std::string bytes;
  std::vector<int> descriptors;
};

// Exactly `size` bytes, as sd-bus reads a message whose size it knows, with
// whatever descriptors come along.
Received receive(int socket, size_t size) {
  Received received;
  while (received.bytes.size() < size) {
    pollfd wait{socket, POLLIN, 0};
    if (::poll(&wait, 1, 10000) != 1) break;
    std::string buffer(size - received.bytes.size(), '\0');
    iovec chunk{buffer.data(), buffer.size()};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int) * 8)] = {};
    msghdr header{};
    header.msg_iov = &chunk;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(socket, &header, MSG_DONTWAIT);
    if (n <= 0) break;
    received.bytes.append(buffer.data(), size_t(n));
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c; c = CMSG_NXTHDR(&header, c)) {
      size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
        received.descriptors.push_back(fd);
      }
    }
  }
  return received;
}

ino_t inodeOf(int fd) {
  struct stat info {};
  ::fstat(fd, &info);
  return info.st_ino;
}

class BusIntakeTest : public ::testing::Test {
 protected:
  BusIntakeTest() {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    daemon_ = pair[0];
    bus_ = pair[1];
    intake_ = std::make_unique<BusIntake>(bus_);
    intake_->start();
  }
  ~BusIntakeTest() override {
    int end = reader();
    intake_.reset();
    ::close(end);
    ::close(daemon_);
    ::close(bus_);
  }

  // What sd-bus would own.
  int reader() const { return intake_->readerEnd(); }

  int daemon_ = -1;
  int bus_ = -1;
  std::unique_ptr<BusIntake> intake_;
};

TEST_F(BusIntakeTest, DescriptorsGoWithTheirOwnMessage) {
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  const std::string lines = "OK 0123456789abcdef\r\n";
  const std::string first = message(1, 40);
  const std::string second = message(1, 40);
  const std::string large = message(1, BusIntake::kMaxMessageBytes);
  const std::string dropped = message(4, BusIntake::kMaxMessageBytes);
  const std::string last = message(4, 8);
  sendWith(daemon_, lines + first, {});
  sendWith(daemon_, second, {pipe[0]});
  sendWith(daemon_, large, {pipe[0]});
  sendWith(daemon_, dropped, {pipe[1]});
  sendWith(daemon_, last, {});

  int end = reader();
  EXPECT_TRUE(receive(end, lines.size() + first.size()).descriptors.empty());
  Received withPipe = receive(end, second.size());
  ASSERT_EQ(withPipe.descriptors.size(), 1u);
  EXPECT_EQ(inodeOf(withPipe.descriptors[0]), inodeOf(pipe[0]));
  // The stand-in keeps the descriptor its header counts.
  Received standIn = receive(end, 16 + 8);
  EXPECT_EQ(standIn.bytes[4], '\0');
  EXPECT_EQ(standIn.descriptors.size(), 1u);
  Received after = receive(end, last.size());
  EXPECT_EQ(after.bytes, last);
  EXPECT_TRUE(after.descriptors.empty());
  for (int fd : withPipe.descriptors) ::close(fd);
  for (int fd : standIn.descriptors) ::close(fd);

  // The dropped message's descriptor was closed: the write end's only other
  // copy goes, and the read end then sees the pipe end.
  ::close(pipe[1]);
  pollfd wait{pipe[0], POLLIN, 0};
  ASSERT_EQ(::poll(&wait, 1, 10000), 1);
  char byte = 0;
  EXPECT_EQ(::read(pipe[0], &byte, 1), 0);
  ::close(pipe[0]);
}

TEST_F(BusIntakeTest, TheReaderSeesTheBusEnd) {
  sendWith(daemon_, "OK 0123456789abcdef\r\n", {});
  ::shutdown(daemon_, SHUT_WR);
  int end = reader();
  EXPECT_EQ(receive(end, 21).bytes, "OK 0123456789abcdef\r\n");
  pollfd wait{end, POLLIN, 0};
  ASSERT_EQ(::poll(&wait, 1, 10000), 1);
  char byte = 0;
  EXPECT_EQ(::read(end, &byte, 1), 0);
}

TEST_F(BusIntakeTest, ABrokenStreamEndsTheReader) {
  sendWith(daemon_, "OK 0123456789abcdef\r\n?", {});
  int end = reader();
  receive(end, 21);
  pollfd wait{end, POLLIN, 0};
  ASSERT_EQ(::poll(&wait, 1, 10000), 1);
  char byte = 0;
  EXPECT_EQ(::read(end, &byte, 1), 0);
}

}  // namespace
}  // namespace zarvopr
