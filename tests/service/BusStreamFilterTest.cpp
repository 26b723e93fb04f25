#include "service/BusStreamFilter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace zarvopr {
namespace {

constexpr size_t kLimit = 1000;
constexpr uint8_t kCall = 1;
constexpr uint8_t kSignal = 4;
constexpr uint8_t kNoReply = 0x1;
constexpr uint8_t kNoAutoStart = BusStreamFilter::kNoAutoStart;
const std::string kAuthentication = "OK 1234deadbeef\r\nAGREE_UNIX_FD\r\n";

void put32(std::string& bytes, size_t at, uint32_t value, char endian) {
  for (int i = 0; i < 4; ++i) {
    int shift = endian == 'l' ? 8 * i : 8 * (3 - i);
    bytes[at + size_t(i)] = char((value >> shift) & 0xff);
  }
}

// A message of the given sizes: the filter reads only the fixed header, so
// the fields and the body are filler.
std::string message(uint8_t type, uint8_t flags, size_t fields, size_t body, char endian = 'l',
                    char fill = 'b') {
  std::string bytes(16, '\0');
  bytes[0] = endian;
  bytes[1] = char(type);
  bytes[2] = char(flags);
  bytes[3] = 1;
  put32(bytes, 4, uint32_t(body), endian);
  put32(bytes, 8, 7, endian);
  put32(bytes, 12, uint32_t(fields), endian);
  bytes += std::string(fields, 'f') + std::string((8 - fields % 8) % 8, '\0');
  return bytes + std::string(body, fill);
}

// The same message as the reader gets it: NO_AUTO_START cleared, or set and
// cut to its header for a stand-in.
std::string passed(std::string bytes) {
  bytes[2] = char(uint8_t(bytes[2]) & ~kNoAutoStart);
  return bytes;
}
std::string standIn(const std::string& bytes, size_t fields) {
  std::string head = bytes.substr(0, 16 + (fields + 7) / 8 * 8);
  head[2] = char(uint8_t(head[2]) | kNoAutoStart);
  head.replace(4, 4, 4, '\0');
  return head;
}

struct Filtered {
  std::string out;
  bool broken = false;
};

// Feeds `input` in reads of at most `step` bytes, never more than the filter
// asks for.
Filtered filtered(const std::string& input, size_t step) {
  BusStreamFilter filter(kLimit);
  Filtered run;
  size_t at = 0;
  while (at < input.size() && !run.broken) {
    size_t n = std::min({filter.wanted(step), step, input.size() - at});
    run.broken = filter.feed(std::string_view(input).substr(at, n), run.out).broken;
    at += n;
  }
  return run;
}

TEST(BusStreamFilterTest, PassesSmallMessagesAndCutsLargeCalls) {
  const std::string small = message(kCall, kNoAutoStart, 30, 100);
  const std::string bigCall = message(kCall, 0, 45, 5000, 'l', 'x');
  const std::string bigBigEndian = message(kCall, 0, 45, 5000, 'B', 'x');
  const std::string exact = message(kCall, 0, 24, kLimit - 16 - 24);
  const std::string justOver = message(kCall, 0, 24, kLimit - 16 - 24 + 1);
  const std::string bigSignal = message(kSignal, 0, 30, 5000, 'l', 'x');
  const std::string bigNoReply = message(kCall, kNoReply, 30, 5000, 'l', 'x');
  const std::string hugeFields = message(kCall, 0, 2000, 10, 'l', 'x');
  const std::string after = message(kSignal, 0, 8, 8);
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"the lines, then a small message", kAuthentication + small, kAuthentication + passed(small)},
      {"a large call becomes a stand-in", kAuthentication + bigCall + after,
       kAuthentication + standIn(bigCall, 45) + passed(after)},
      {"big-endian too", kAuthentication + bigBigEndian + after,
       kAuthentication + standIn(bigBigEndian, 45) + passed(after)},
      {"a message of the limit passes", kAuthentication + exact, kAuthentication + passed(exact)},
      {"one byte over is cut", kAuthentication + justOver, kAuthentication + standIn(justOver, 24)},
      {"a large signal is dropped", kAuthentication + bigSignal + after,
       kAuthentication + passed(after)},
      {"a large call wanting no reply is dropped", kAuthentication + bigNoReply + after,
       kAuthentication + passed(after)},
      {"a call whose header alone is too large is dropped", kAuthentication + hugeFields + after,
       kAuthentication + passed(after)},
      {"lines before the daemon agrees", "DATA\r\nOK 99\r\n" + small,
       "DATA\r\nOK 99\r\n" + passed(small)},
  };
  for (const auto& c : cases) {
    for (size_t step : {size_t(1), size_t(3), size_t(64), size_t(1 << 16)}) {
      SCOPED_TRACE(std::string(c.name) + ", reads of " + std::to_string(step));
      Filtered run = filtered(c.input, step);
      EXPECT_FALSE(run.broken);
      EXPECT_EQ(run.out, c.expected);
    }
  }
}

TEST(BusStreamFilterTest, EndsAStreamThatIsNotTheProtocol) {
  std::string badVersion = message(kCall, 0, 8, 8);
  badVersion[3] = 2;
  std::string badType = message(kCall, 0, 8, 8);
  badType[1] = 0;
  const std::string cases[] = {
      kAuthentication + "x" + message(kCall, 0, 8, 8),
      kAuthentication + badVersion,
      kAuthentication + badType,
      std::string(600, 'A'),
  };
  for (const auto& input : cases) {
    SCOPED_TRACE(input.substr(0, 40));
    EXPECT_TRUE(filtered(input, 64).broken);
  }
}

// Descriptors go with the message they were read with, so the filter must
// never ask for bytes of the next message, and must say whether the current
// one goes out.
TEST(BusStreamFilterTest, ReadsStopAtEveryMessageEnd) {
  const std::vector<std::string> messages = {
      message(kCall, 0, 30, 100), message(kCall, 0, 30, 5000, 'l', 'x'),
      message(kSignal, 0, 30, 5000, 'l', 'x'), message(kSignal, 0, 8, 0)};
  BusStreamFilter filter(kLimit);
  std::string out;
  for (char c : kAuthentication) filter.feed(std::string_view(&c, 1), out);
  const bool forwarded[] = {true, true, false, true};
  for (size_t index = 0; index < messages.size(); ++index) {
    SCOPED_TRACE(index);
    const std::string& bytes = messages[index];
    size_t at = 0;
    bool reachedReader = false;
    while (at < bytes.size()) {
      size_t n = filter.wanted(256);
      ASSERT_LE(at + n, bytes.size());
      size_t before = out.size();
      BusStreamFilter::Step step = filter.feed(std::string_view(bytes).substr(at, n), out);
      ASSERT_FALSE(step.broken);
      // Bytes went out only for a message that goes out.
      if (out.size() > before) {
        EXPECT_TRUE(step.forwarding);
      }
      reachedReader = reachedReader || out.size() > before;
      at += n;
    }
    EXPECT_EQ(reachedReader, forwarded[index]);
  }
}

TEST(BusStreamFilterTest, AnySplitOfAStreamGivesTheSameOutput) {
  std::string input = kAuthentication;
  std::mt19937 random(7);
  for (int i = 0; i < 40; ++i) {
    uint8_t type = i % 3 == 0 ? kSignal : kCall;
    size_t body = std::uniform_int_distribution<size_t>(0, 3 * kLimit)(random);
    input += message(type, uint8_t(i % 4), size_t(i % 17), body, i % 2 ? 'l' : 'B');
  }
  const std::string whole = filtered(input, input.size()).out;
  for (int round = 0; round < 20; ++round) {
    BusStreamFilter filter(kLimit);
    std::string out;
    size_t at = 0;
    while (at < input.size()) {
      size_t n = std::uniform_int_distribution<size_t>(1, filter.wanted(4096))(random);
      ASSERT_FALSE(filter.feed(std::string_view(input).substr(at, n), out).broken);
      at += n;
    }
    EXPECT_EQ(out, whole);
  }
}

}  // namespace
}  // namespace zarvopr
