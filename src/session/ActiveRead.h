#pragma once

#include <boost/asio/cancellation_signal.hpp>
#include <boost/uuid/uuid.hpp>
#include <exception>
#include <functional>
#include <optional>

#include "session/ReviewSession.h"

namespace zarvopr {

// The inbox load in flight: its own task with its own cancellation signal, so
// a newer load (or the waiter's own cancellation) can stop it independently.
// Touched only on the session strand, which is also where the signal is
// emitted, as Asio requires.
struct ReviewSession::ActiveRead {
  boost::uuids::uuid id{};
  boost::asio::cancellation_signal signal;
  bool cancelRequested = false;
  bool finished = false;
  std::optional<InboxPage> page;
  std::exception_ptr error;
  std::function<void()> waiter;  // resumes the caller; set while it waits

  void cancel() {
    if (finished || cancelRequested) return;
    cancelRequested = true;
    signal.emit(boost::asio::cancellation_type::terminal);
  }
};

}  // namespace zarvopr
