#pragma once

#include <functional>
#include <memory>

#include "service/ClientAdmission.h"

namespace boost::asio {
class io_context;
}

namespace zarvopr {

class ReviewSession;

// The service on the session bus: owns org.zarvopr.Broker, exports the
// interface org.zarvopr.Broker1 at /org/zarvopr/Broker and keeps one
// BrokerEndpoint per admitted caller's unique name, closed when that name
// leaves the bus. Runs on the io_context's thread.
//
// Every call but the standard Introspectable and Peer ones is admitted
// (ClientAdmission) before anything else answers it; a refused one gets
// org.freedesktop.DBus.Error.AccessDenied and reaches no session code. A
// connection's credentials are asked of the bus once, without waiting for
// them: its calls wait meanwhile (a bounded number). A connection has at most
// a few calls in flight, and the arguments of all held calls a bounded number
// of bytes; calls beyond either get org.freedesktop.DBus.Error.LimitsExceeded.
// Arguments are checked against their records' bounds as they are read.
class BrokerListener {
 public:
  static constexpr const char* kBusName = "org.zarvopr.Broker";
  static constexpr const char* kObjectPath = "/org/zarvopr/Broker";
  static constexpr const char* kInterface = "org.zarvopr.Broker1";

  BrokerListener(boost::asio::io_context& io, std::shared_ptr<ReviewSession> session,
                 ClientAdmission admission);
  ~BrokerListener();
  BrokerListener(const BrokerListener&) = delete;
  BrokerListener& operator=(const BrokerListener&) = delete;

  // Connects to the session bus, exports the interface, takes the name and
  // starts serving on the io_context. Throws std::runtime_error when any of it
  // fails. `onBusLost` runs on the io_context when the bus goes away.
  void listen(std::function<void()> onBusLost);

  struct State;  // defined with the bus handlers

 private:
  std::unique_ptr<State> state_;
};

}  // namespace zarvopr
