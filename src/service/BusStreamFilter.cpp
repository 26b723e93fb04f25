#include "service/BusStreamFilter.h"

#include <algorithm>

namespace zarvopr {

namespace {

constexpr size_t kHeaderBytes = 16;
constexpr size_t kMaxLineBytes = 512;
constexpr uint8_t kMethodCall = 1;
constexpr uint8_t kNoReplyExpected = 0x1;

uint32_t number(const std::string& header, size_t at) {
  auto byte = [&](size_t i) { return uint32_t(static_cast<unsigned char>(header[at + i])); };
  if (header[0] == 'l') return byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
  return byte(3) | byte(2) << 8 | byte(1) << 16 | byte(0) << 24;
}

uint64_t align8(uint64_t n) { return (n + 7) & ~uint64_t(7); }

}  // namespace

BusStreamFilter::BusStreamFilter(size_t maxMessageBytes) : maxMessageBytes_(maxMessageBytes) {}

size_t BusStreamFilter::wanted(size_t buffer) const {
  switch (phase_) {
    case Phase::header:
      return std::min(kHeaderBytes - header_.size(), buffer);
    case Phase::pass:
      return size_t(std::min<uint64_t>(passing_, buffer));
    case Phase::drop:
      return size_t(std::min<uint64_t>(dropping_, buffer));
    case Phase::line:
    case Phase::broken:
      break;
  }
  // One byte at a time: the first message must not be read with the last line.
  return 1;
}

BusStreamFilter::Step BusStreamFilter::feed(std::string_view input, std::string& out) {
  Step step;
  while (!input.empty()) {
    switch (phase_) {
      case Phase::broken:
        return Step{true, false};
      case Phase::line: {
        step = takeLine(input.front(), out);
        input.remove_prefix(1);
        break;
      }
      case Phase::header:
        step = takeHeader(input, out);
        break;
      case Phase::pass: {
        size_t n = size_t(std::min<uint64_t>(passing_, input.size()));
        out.append(input.substr(0, n));
        input.remove_prefix(n);
        passing_ -= n;
        step.forwarding = true;
        if (passing_ == 0) phase_ = dropping_ > 0 ? Phase::drop : Phase::header;
        break;
      }
      case Phase::drop: {
        size_t n = size_t(std::min<uint64_t>(dropping_, input.size()));
        input.remove_prefix(n);
        dropping_ -= n;
        // Nothing more of this message goes out for descriptors to go along with.
        step.forwarding = false;
        if (dropping_ == 0) phase_ = Phase::header;
        break;
      }
    }
    if (step.broken) return step;
  }
  return step;
}

BusStreamFilter::Step BusStreamFilter::takeLine(char c, std::string& out) {
  if (line_.empty() && accepted_) {
    if (c == 'l' || c == 'B') {
      phase_ = Phase::header;
      header_.assign(1, c);
      return Step{false, true};
    }
    // After the daemon's OK, only its answer to NEGOTIATE_UNIX_FD is a line.
    if (c < 'A' || c > 'Z') {
      phase_ = Phase::broken;
      return Step{true, false};
    }
  }
  line_.push_back(c);
  out.push_back(c);
  if (c == '\n') {
    if (line_.rfind("OK ", 0) == 0) accepted_ = true;
    line_.clear();
  } else if (line_.size() > kMaxLineBytes) {
    phase_ = Phase::broken;
    return Step{true, false};
  }
  return Step{};
}

BusStreamFilter::Step BusStreamFilter::takeHeader(std::string_view& input, std::string& out) {
  size_t n = std::min(kHeaderBytes - header_.size(), input.size());
  header_.append(input.substr(0, n));
  input.remove_prefix(n);
  // Undecided yet: descriptors wait for the header.
  if (header_.size() < kHeaderBytes) return Step{false, true};
  const bool known = (header_[0] == 'l' || header_[0] == 'B') && header_[1] != 0 && header_[3] == 1;
  if (!known) {
    phase_ = Phase::broken;
    return Step{true, false};
  }
  const bool forwarded = startMessage(out);
  if (phase_ == Phase::broken) return Step{true, false};
  return Step{false, forwarded};
}

bool BusStreamFilter::startMessage(std::string& out) {
  const uint64_t fields = number(header_, 12);
  const uint64_t body = number(header_, 4);
  const uint64_t head = kHeaderBytes + align8(fields);
  // No ceiling of the protocol's holds here: the bus adds the sender's name
  // to a message of the largest size it accepts.
  const uint64_t total = head + body;
  auto flags = static_cast<uint8_t>(header_[2]);
  const bool answerable = header_[1] == kMethodCall && (flags & kNoReplyExpected) == 0;
  if (total <= maxMessageBytes_) {
    header_[2] = char(flags & ~kNoAutoStart);
    passing_ = total - kHeaderBytes;
    dropping_ = 0;
  } else if (answerable && head <= maxMessageBytes_) {
    header_[2] = char(flags | kNoAutoStart);
    header_.replace(4, 4, 4, '\0');
    passing_ = head - kHeaderBytes;
    dropping_ = body;
  } else {
    passing_ = 0;
    dropping_ = total - kHeaderBytes;
    header_.clear();
    phase_ = dropping_ > 0 ? Phase::drop : Phase::header;
    return false;
  }
  out.append(header_);
  header_.clear();
  if (passing_ > 0) {
    phase_ = Phase::pass;
  } else {
    phase_ = dropping_ > 0 ? Phase::drop : Phase::header;
  }
  return true;
}

}  // namespace zarvopr
