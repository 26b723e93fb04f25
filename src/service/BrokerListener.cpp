#include "service/BrokerListener.h"

#include <systemd/sd-bus.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/BrokerEndpoint.h"
#include "service/BusCaller.h"
#include "service/BusEventLoop.h"
#include "service/BusMethodCall.h"
#include "service/ProcessStartTime.h"
#include "service/RefusedReplies.h"

namespace zarvopr {

namespace asio = boost::asio;

namespace {

// Every optional string of the interface is invalid when empty, so "" stands for absent.
std::optional<std::string> optional(const char* text) {
  if (text == nullptr || text[0] == '\0') return std::nullopt;
  return std::string(text);
}

}  // namespace

struct BrokerListener::State {
  struct Peer {
    State* state = nullptr;
    std::string name;
    std::shared_ptr<BrokerEndpoint> endpoint;
    sd_bus_slot* match = nullptr;
    sd_bus_slot* probe = nullptr;

    ~Peer() {
      sd_bus_slot_unref(probe);
      sd_bus_slot_unref(match);
    }
  };

  State(asio::io_context& io, std::shared_ptr<ReviewSession> session, ClientAdmission admission)
      : io(io), session(std::move(session)), admission(std::move(admission)) {}

  ~State() {
    for (auto& [name, peer] : peers) peer->endpoint->beginClosing();
    peers.clear();
    loop.reset();
    refusals.reset();
    sd_bus_slot_unref(loadInbox);
    sd_bus_slot_unref(object);
    sd_bus_flush_close_unref(bus);
  }

  asio::io_context& io;
  std::shared_ptr<ReviewSession> session;
  ClientAdmission admission;
  sd_bus* bus = nullptr;
  sd_bus_slot* object = nullptr;
  sd_bus_slot* loadInbox = nullptr;
  std::unique_ptr<BusEventLoop> loop;
  std::unique_ptr<RefusedReplies> refusals;  // before the bus closes
  std::map<std::string, std::unique_ptr<Peer>> peers;

  std::shared_ptr<BrokerEndpoint> admit(sd_bus_message* message, sd_bus_error* error);
  Peer& peerFor(const BusCaller& caller);
  void watch(Peer& peer);
  void closePeer(const std::string& name);
  std::shared_ptr<BusMethodCall> pending(sd_bus_message* message);
  BrokerEndpoint::PairReply pairReply(sd_bus_message* message);
  BrokerEndpoint::StringReply stringReply(sd_bus_message* message);
  BrokerEndpoint::Progress progressSignal(sd_bus_message* message);
  void sendProgress(const std::string& caller, size_t done, size_t total);

  static State& of(void* userdata) { return *static_cast<State*>(userdata); }
};

std::shared_ptr<BrokerEndpoint> BrokerListener::State::admit(sd_bus_message* message,
                                                             sd_bus_error* error) {
  std::optional<BusCaller> caller = BusCaller::of(message);
  if (!caller || !admission.admits(caller->effectiveUser, caller->executable)) {
    sd_bus_error_set_const(error, SD_BUS_ERROR_ACCESS_DENIED, "client not admitted");
    return nullptr;
  }
  return peerFor(*caller).endpoint;
}

BrokerListener::State::Peer& BrokerListener::State::peerFor(const BusCaller& caller) {
  auto& slot = peers[caller.uniqueName];
  if (slot) return *slot;
  slot = std::make_unique<Peer>();
  slot->state = this;
  slot->name = caller.uniqueName;
  PeerProcess process{caller.pid, processStartTime(caller.pid).value_or(0), caller.effectiveUser};
  slot->endpoint = BrokerEndpoint::create(session, process);
  watch(*slot);
  return *slot;
}

namespace {

int onNameOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* peer = static_cast<BrokerListener::State::Peer*>(userdata);
  const char* name = nullptr;
  const char* oldOwner = nullptr;
  const char* newOwner = nullptr;
  if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
  if (newOwner == nullptr || newOwner[0] == '\0') peer->state->closePeer(peer->name);
  return 0;
}

int onHasOwner(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* peer = static_cast<BrokerListener::State::Peer*>(userdata);
  int hasOwner = 0;
  if (sd_bus_message_is_method_error(message, nullptr) ||
      sd_bus_message_read(message, "b", &hasOwner) < 0 || !hasOwner) {
    peer->state->closePeer(peer->name);
  }
  return 0;
}

// The caller may have left before the match was in place; ask once it is.
int onMatchInstalled(sd_bus_message* message, void* userdata, sd_bus_error*) {
  auto* peer = static_cast<BrokerListener::State::Peer*>(userdata);
  if (sd_bus_message_is_method_error(message, nullptr) ||
      sd_bus_call_method_async(peer->state->bus, &peer->probe, "org.freedesktop.DBus",
                               "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                               onHasOwner, peer, "s", peer->name.c_str()) < 0) {
    peer->state->closePeer(peer->name);
  }
  return 0;
}

}  // namespace

void BrokerListener::State::watch(Peer& peer) {
  std::string rule =
      "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
      "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='" +
      peer.name + "'";
  if (sd_bus_add_match_async(bus, &peer.match, rule.c_str(), onNameOwnerChanged, onMatchInstalled,
                             &peer) < 0) {
    // Without a watch the connection could never close: treat it as gone.
    asio::post(io, [this, name = peer.name] { closePeer(name); });
  }
}

void BrokerListener::State::closePeer(const std::string& name) {
  auto found = peers.find(name);
  if (found == peers.end()) return;
  std::unique_ptr<Peer> peer = std::move(found->second);
  peers.erase(found);
  peer->endpoint->beginClosing();
  // Its slots may be the ones calling us right now: release them later.
  asio::post(io, [peer = std::move(peer)] {});
}

std::shared_ptr<BusMethodCall> BrokerListener::State::pending(sd_bus_message* message) {
  BusEventLoop* busLoop = loop.get();
  return std::make_shared<BusMethodCall>(
      message, [busLoop] { busLoop->wake(); }, refusals.get());
}

BrokerEndpoint::PairReply BrokerListener::State::pairReply(sd_bus_message* message) {
  return [this, call = pending(message)](std::optional<std::string> data,
                                         std::optional<std::string> failure) {
    asio::post(io, [call, data = std::move(data), failure = std::move(failure)] {
      call->replyData(data, failure);
    });
  };
}

BrokerEndpoint::StringReply BrokerListener::State::stringReply(sd_bus_message* message) {
  return [this, call = pending(message)](std::optional<std::string> failure) {
    asio::post(io, [call, failure = std::move(failure)] { call->replyEmpty(failure); });
  };
}

// Unicast: only the caller whose call started the load hears of it.
BrokerEndpoint::Progress BrokerListener::State::progressSignal(sd_bus_message* message) {
  const char* sender = sd_bus_message_get_sender(message);
  if (sender == nullptr) return {};
  return [this, caller = std::string(sender)](size_t done, size_t total) {
    asio::post(io, [this, caller, done, total] { sendProgress(caller, done, total); });
  };
}

void BrokerListener::State::sendProgress(const std::string& caller, size_t done, size_t total) {
  sd_bus_message* signal = nullptr;
  if (sd_bus_message_new_signal(bus, &signal, kObjectPath, kInterface, "LoadProgress") >= 0 &&
      sd_bus_message_set_destination(signal, caller.c_str()) >= 0 &&
      sd_bus_message_append(signal, "uu", static_cast<uint32_t>(done),
                            static_cast<uint32_t>(total)) >= 0) {
    sd_bus_send(bus, signal, nullptr);
  }
  sd_bus_message_unref(signal);
  loop->wake();
}

namespace {

using State = BrokerListener::State;

// Every method first admits its caller; only then is its message read.
template <int (*handle)(sd_bus_message*, State&, BrokerEndpoint&)>
int admitted(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  State& state = State::of(userdata);
  std::shared_ptr<BrokerEndpoint> endpoint = state.admit(m, error);
  if (!endpoint) return -EACCES;
  return handle(m, state, *endpoint);
}

int availableAccounts(sd_bus_message* m, State& state, BrokerEndpoint& endpoint) {
  endpoint.availableAccounts(state.pairReply(m));
  return 1;
}

int selectAccount(sd_bus_message* m, State& state, BrokerEndpoint& endpoint) {
  const char* login = nullptr;
  const char* expected = nullptr;
  if (int r = sd_bus_message_read(m, "ss", &login, &expected); r < 0) return r;
  endpoint.selectAccount(login, optional(expected), state.pairReply(m));
  return 1;
}

int setRepositories(sd_bus_message* m, State& state, BrokerEndpoint& endpoint) {
  std::vector<std::string> repositories;
  if (int r = sd_bus_message_enter_container(m, 'a', "s"); r < 0) return r;
  for (;;) {
    const char* entry = nullptr;
    int r = sd_bus_message_read(m, "s", &entry);
    if (r < 0) return r;
    if (r == 0) break;
    repositories.emplace_back(entry);
  }
  if (int r = sd_bus_message_exit_container(m); r < 0) return r;
  const char* login = nullptr;
  const char* expected = nullptr;
  if (int r = sd_bus_message_read(m, "ss", &login, &expected); r < 0) return r;
  endpoint.setRepositories(std::move(repositories), optional(login), optional(expected),
                           state.stringReply(m));
  return 1;
}

int connectionInfo(sd_bus_message* m, State& state, BrokerEndpoint& endpoint) {
  endpoint.connectionInfo(state.pairReply(m));
  return 1;
}

int loadInbox(sd_bus_message* m, State& state, BrokerEndpoint& endpoint) {
  const char* login = nullptr;
  const char* expected = nullptr;
  int deployments = 0;
  if (int r = sd_bus_message_read(m, "ssb", &login, &expected, &deployments); r < 0) return r;
  endpoint.loadInbox(optional(login), optional(expected), deployments != 0, state.pairReply(m),
                     state.progressSignal(m));
  return 1;
}

// The arguments that name one pull request and the account to act as.
struct PullTarget {
  const char* repository = nullptr;
  int64_t number = 0;
  const char* pullID = nullptr;
  const char* login = nullptr;
  const char* expected = nullptr;

  int read(sd_bus_message* m) {
    return sd_bus_message_read(m, "sxsss", &repository, &number, &pullID, &login, &expected);
  }
};

int pullDetail(sd_bus_message* m, State& state, BrokerEndpoint& endpoint) {
  PullTarget target;
  if (int r = target.read(m); r < 0) return r;
  endpoint.pullDetail(target.repository, target.number, target.pullID, optional(target.login),
                      optional(target.expected), state.pairReply(m));
  return 1;
}

int pullAction(sd_bus_message* m, State& state, BrokerEndpoint& endpoint) {
  const void* bytes = nullptr;
  size_t size = 0;
  if (int r = sd_bus_message_read_array(m, 'y', &bytes, &size); r < 0) return r;
  std::string action(static_cast<const char*>(bytes), size);
  PullTarget target;
  if (int r = target.read(m); r < 0) return r;
  endpoint.pullAction(std::move(action), target.repository, target.number, target.pullID,
                      optional(target.login), optional(target.expected), state.stringReply(m));
  return 1;
}

int review(sd_bus_message* m, State& state, BrokerEndpoint& endpoint) {
  const char* ticket = nullptr;
  const char* revision = nullptr;
  const char* verdict = nullptr;
  const char* body = nullptr;
  if (int r = sd_bus_message_read(m, "ssss", &ticket, &revision, &verdict, &body); r < 0) {
    return r;
  }
  endpoint.review(ticket, revision, verdict, optional(body), state.stringReply(m));
  return 1;
}

int resolveUncertainApproval(sd_bus_message* m, State& state, BrokerEndpoint& endpoint) {
  const char* ticket = nullptr;
  const char* revision = nullptr;
  if (int r = sd_bus_message_read(m, "ss", &ticket, &revision); r < 0) return r;
  endpoint.resolveUncertainApproval(ticket, revision, state.pairReply(m));
  return 1;
}

// LoadInbox answers with "s" or, for a page too large for one message, "h".
// sd-bus holds a vtable method to the one result signature it declares, so
// this object callback, which runs before the vtable, takes the calls; the
// vtable entry describes the usual form for introspection.
int loadInboxCall(sd_bus_message* m, void* userdata, sd_bus_error* error) {
  if (!sd_bus_message_is_method_call(m, BrokerListener::kInterface, "LoadInbox")) return 0;
  if (!sd_bus_message_has_signature(m, "ssb")) {
    sd_bus_error_set_const(error, SD_BUS_ERROR_INVALID_ARGS, "Invalid arguments 'ssb' expected");
    return -EINVAL;
  }
  return admitted<loadInbox>(m, userdata, error);
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD_WITH_NAMES("AvailableAccounts", "", , "s", SD_BUS_PARAM(choices),
                             admitted<availableAccounts>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES(
        "SelectAccount", "ss", SD_BUS_PARAM(login) SD_BUS_PARAM(expectedAccountID), "s",
        SD_BUS_PARAM(summary), admitted<selectAccount>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("SetRepositories", "asss",
                             SD_BUS_PARAM(repositories) SD_BUS_PARAM(login)
                                 SD_BUS_PARAM(expectedAccountID),
                             "", , admitted<setRepositories>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("ConnectionInfo", "", , "s", SD_BUS_PARAM(summary),
                             admitted<connectionInfo>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES(
        "LoadInbox", "ssb",
        SD_BUS_PARAM(login) SD_BUS_PARAM(expectedAccountID) SD_BUS_PARAM(includeDeployments), "s",
        SD_BUS_PARAM(page), admitted<loadInbox>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("PullDetail", "sxsss",
                             SD_BUS_PARAM(repository) SD_BUS_PARAM(number) SD_BUS_PARAM(pullID)
                                 SD_BUS_PARAM(login) SD_BUS_PARAM(expectedAccountID),
                             "s", SD_BUS_PARAM(detail), admitted<pullDetail>,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("PullAction", "aysxsss",
                             SD_BUS_PARAM(action) SD_BUS_PARAM(repository) SD_BUS_PARAM(number)
                                 SD_BUS_PARAM(pullID) SD_BUS_PARAM(login)
                                     SD_BUS_PARAM(expectedAccountID),
                             "", , admitted<pullAction>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("Review", "ssss",
                             SD_BUS_PARAM(review) SD_BUS_PARAM(revision) SD_BUS_PARAM(verdict)
                                 SD_BUS_PARAM(body),
                             "", , admitted<review>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES(
        "ResolveUncertainApproval", "ss", SD_BUS_PARAM(review) SD_BUS_PARAM(revision), "s",
        SD_BUS_PARAM(resolution), admitted<resolveUncertainApproval>, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_SIGNAL_WITH_NAMES("LoadProgress", "uu", SD_BUS_PARAM(done) SD_BUS_PARAM(total), 0),
    SD_BUS_VTABLE_END,
};

}  // namespace

BrokerListener::BrokerListener(asio::io_context& io, std::shared_ptr<ReviewSession> session,
                               ClientAdmission admission)
    : state_(std::make_unique<State>(io, std::move(session), std::move(admission))) {}

BrokerListener::~BrokerListener() = default;

void BrokerListener::listen(std::function<void()> onBusLost) {
  State& state = *state_;
  if (sd_bus_open_user(&state.bus) < 0)
    throw std::runtime_error("cannot connect to the session bus");
  if (sd_bus_add_object_vtable(state.bus, &state.object, kObjectPath, kInterface, kVtable, &state) <
          0 ||
      sd_bus_add_object(state.bus, &state.loadInbox, kObjectPath, loadInboxCall, &state) < 0) {
    throw std::runtime_error("cannot export the interface");
  }
  // Blocks; calls queued during activation wait on the socket until the loop runs.
  if (sd_bus_request_name(state.bus, kBusName, 0) < 0) {
    throw std::runtime_error("cannot own the bus name");
  }
  state.refusals = std::make_unique<RefusedReplies>(state.bus);
  state.loop = std::make_unique<BusEventLoop>(state.io, state.bus, std::move(onBusLost));
  state.loop->start();
}

}  // namespace zarvopr
