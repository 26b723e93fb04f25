#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zarvopr {

// Frames the byte stream a D-Bus daemon sends to the broker and keeps every
// message larger than `maxMessageBytes` from reaching sd-bus whole: sd-bus
// reads a message into memory before anyone can look at it, and drops its
// connection outright at 128 MiB, a size the daemon lets any caller send.
//
// The authentication lines pass unchanged. A message within the limit passes
// with its NO_AUTO_START flag cleared (the daemon has acted on that flag
// before delivery, so it is free to mean something here). A larger method
// call that expects a reply becomes a stand-in: its header and header fields
// with a body length of 0 and NO_AUTO_START set, so that the caller can still
// be answered; any other larger message is dropped.
//
// Reads are asked for in steps (wanted()) that never pass the end of the
// current message, so that descriptors received with a read belong to the
// message the read is in. Not thread-safe.
class BusStreamFilter {
 public:
  static constexpr uint8_t kNoAutoStart = 0x2;

  struct Step {
    // The stream broke the protocol: nothing more may be forwarded.
    bool broken = false;
    // Whether the message these bytes belong to reaches the reader (whole or
    // as a stand-in), so that descriptors read with them go along.
    bool forwarding = false;
  };

  explicit BusStreamFilter(size_t maxMessageBytes);

  // How many bytes the next read into a buffer of `buffer` bytes may take
  // (at least 1, at most `buffer`).
  size_t wanted(size_t buffer) const;
  // Takes bytes just read (at most wanted()) and appends what the reader
  // gets to `out`.
  Step feed(std::string_view input, std::string& out);

 private:
  enum class Phase { line, header, pass, drop, broken };

  Step takeLine(char c, std::string& out);
  Step takeHeader(std::string_view& input, std::string& out);
  bool startMessage(std::string& out);

  const size_t maxMessageBytes_;
  Phase phase_ = Phase::line;
  // The authentication lines: the daemon's reply "OK <guid>" ends them, at
  // the latest, with the line after it.
  std::string line_;
  bool accepted_ = false;
  std::string header_;
  uint64_t passing_ = 0;   // bytes of the current message still to forward
  uint64_t dropping_ = 0;  // then bytes of it still to drop
};

}  // namespace zarvopr
