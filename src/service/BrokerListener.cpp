#include "service/BrokerListener.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/BrokerEndpoint.h"
#include "service/BusAddress.h"
#include "service/BusArguments.h"
#include "service/BusEventLoop.h"
#include "service/BusIntake.h"
#include "service/BusMethodCall.h"

namespace zarvopr {

namespace asio = boost::asio;

namespace {

constexpr const char* kLimitsExceeded = "org.freedesktop.DBus.Error.LimitsExceeded";

// Calls of one connection received and not yet answered; a client that
// pipelines more is told so instead of crowding out the others.
constexpr size_t kCallsInFlight = 16;
// Argument bytes held for calls not yet answered, over all connections.
constexpr size_t kMaxHeldBytes = size_t(8) << 20;

struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

// Every optional string of the interface is invalid when empty, so "" stands for absent.
std::optional<std::string> optional(const char* text) {
  if (text == nullptr || text[0] == '\0') return std::nullopt;
  return std::string(text);
}

// An answer made here rather than by the endpoint.
struct Answer {
  const char* name;
  std::string message;
};

Answer accessDenied() { return {SD_BUS_ERROR_ACCESS_DENIED, "client not admitted"}; }

MessagePtr errorReply(sd_bus_message* call, const Answer& answer) {
  if (!sd_bus_message_get_expect_reply(call)) return nullptr;
  sd_bus_error error = SD_BUS_ERROR_MAKE_CONST(answer.name, answer.message.c_str());
  sd_bus_message* reply = nullptr;
  if (sd_bus_message_new_method_error(call, &reply, &error) < 0) return nullptr;
  return MessagePtr(reply);
}

void send(sd_bus_message* call, const Answer& answer) {
  sd_bus_error error = SD_BUS_ERROR_MAKE_CONST(answer.name, answer.message.c_str());
  sd_bus_reply_method_error(call, &error);
}

// BusIntake marks a call it had to cut short by NO_AUTO_START, which the bus
// has no more use for once it delivers a message.
bool isStandIn(sd_bus_message* m) { return sd_bus_message_get_auto_start(m) == 0; }

}  // namespace

struct BrokerListener::State {
  struct Method;

  // What one call being served holds of its connection's and the broker's
  // limits; given back once, when the call is answered.
  struct Share {
    std::shared_ptr<size_t> inFlight;
    size_t bytes = 0;
    State* state = nullptr;
    bool returned = false;

    void giveBack() {
      if (returned) return;
      returned = true;
      --*inFlight;
      state->heldBytes -= bytes;
    }
  };

  // The replies of one call, for the endpoint.
  struct Replies {
    State& state;
    sd_bus_message* message;
    std::shared_ptr<Share> share;

    BrokerEndpoint::PairReply pair();
    BrokerEndpoint::StringReply string();
  };

  // What a call would get once its caller is admitted: a method to run with
  // its arguments checked, or an answer.
  struct Plan {
    const Method* method = nullptr;
    size_t bytes = 0;
    std::optional<Answer> answer;
  };

  // A call that came before its connection's credentials: kept whole when it
  // will run, otherwise only its two possible answers, so that a large
  // message is not held while the bus answers.
  struct Waiting {
    MessagePtr call;
    Plan plan;
    MessagePtr ifRefused;
    MessagePtr ifAdmitted;
  };

  // One connection, by its unique name on the bus.
  struct Peer {
    enum class Standing { learning, admitted, refused };

    State* state = nullptr;
    std::string name;
    Standing standing = Standing::learning;
    PeerProcess process;
    std::shared_ptr<BrokerEndpoint> endpoint;
    sd_bus_slot* query = nullptr;
    std::vector<Waiting> waiting;
    std::shared_ptr<size_t> inFlight = std::make_shared<size_t>(0);

    ~Peer() { sd_bus_slot_unref(query); }
  };

  struct Method {
    const char* member;
    const char* signature;
    std::vector<ArgumentBound> bounds;
    int (*run)(sd_bus_message*, BrokerEndpoint&, Replies&);
  };

  State(asio::io_context& io, std::shared_ptr<ReviewSession> session, ClientAdmission admission)
      : io(io), session(std::move(session)), admission(std::move(admission)) {}

  ~State() {
    for (auto& [name, peer] : peers) {
      if (peer->endpoint) peer->endpoint->beginClosing();
    }
    peers.clear();
    loop.reset();
    sd_bus_slot_unref(departures);
    sd_bus_slot_unref(filter);
    sd_bus_slot_unref(object);
    if (bus != nullptr) sd_bus_flush(bus);
    // Its thread reads the bus socket, which closes with the bus.
    intake.reset();
    sd_bus_close_unref(bus);
  }

  asio::io_context& io;
  std::shared_ptr<ReviewSession> session;
  ClientAdmission admission;
  sd_bus* bus = nullptr;
  sd_bus_slot* object = nullptr;
  sd_bus_slot* filter = nullptr;
  sd_bus_slot* departures = nullptr;
  std::unique_ptr<BusIntake> intake;
  std::unique_ptr<BusEventLoop> loop;
  std::map<std::string, std::unique_ptr<Peer>> peers;
  size_t heldBytes = 0;

  void receive(sd_bus_message* m);
  Peer& peerNamed(const char* name);
  void learned(Peer& peer, std::optional<PeerProcess> process);
  void park(Peer& peer, sd_bus_message* m);
  void serve(Peer& peer, sd_bus_message* m);
  void run(Peer& peer, sd_bus_message* m, const Plan& plan);
  void refuse(Peer& peer);
  void closePeer(const std::string& name);
  Plan planFor(sd_bus_message* m) const;
  std::shared_ptr<BusMethodCall> pending(sd_bus_message* message);

  static State& of(void* userdata) { return *static_cast<State*>(userdata); }
};

namespace {

using State = BrokerListener::State;

int availableAccounts(sd_bus_message*, BrokerEndpoint& endpoint, State::Replies& replies) {
  endpoint.availableAccounts(replies.pair());
  return 1;
}

int selectAccount(sd_bus_message* m, BrokerEndpoint& endpoint, State::Replies& replies) {
  const char* login = nullptr;
  const char* expected = nullptr;
  if (int r = sd_bus_message_read(m, "ss", &login, &expected); r < 0) return r;
  endpoint.selectAccount(login, optional(expected), replies.pair());
  return 1;
}

int setRepositories(sd_bus_message* m, BrokerEndpoint& endpoint, State::Replies& replies) {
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
                           replies.string());
  return 1;
}

int connectionInfo(sd_bus_message*, BrokerEndpoint& endpoint, State::Replies& replies) {
  endpoint.connectionInfo(replies.pair());
  return 1;
}

int loadInbox(sd_bus_message* m, BrokerEndpoint& endpoint, State::Replies& replies) {
  const char* login = nullptr;
  const char* expected = nullptr;
  int deployments = 0;
  if (int r = sd_bus_message_read(m, "ssb", &login, &expected, &deployments); r < 0) return r;
  endpoint.loadInbox(optional(login), optional(expected), deployments != 0, replies.pair());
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

int pullDetail(sd_bus_message* m, BrokerEndpoint& endpoint, State::Replies& replies) {
  PullTarget target;
  if (int r = target.read(m); r < 0) return r;
  endpoint.pullDetail(target.repository, target.number, target.pullID, optional(target.login),
                      optional(target.expected), replies.pair());
  return 1;
}

int pullAction(sd_bus_message* m, BrokerEndpoint& endpoint, State::Replies& replies) {
  const void* bytes = nullptr;
  size_t size = 0;
  if (int r = sd_bus_message_read_array(m, 'y', &bytes, &size); r < 0) return r;
  std::string action(static_cast<const char*>(bytes), size);
  PullTarget target;
  if (int r = target.read(m); r < 0) return r;
  endpoint.pullAction(std::move(action), target.repository, target.number, target.pullID,
                      optional(target.login), optional(target.expected), replies.string());
  return 1;
}

int review(sd_bus_message* m, BrokerEndpoint& endpoint, State::Replies& replies) {
  const char* ticket = nullptr;
  const char* revision = nullptr;
  const char* verdict = nullptr;
  const char* body = nullptr;
  if (int r = sd_bus_message_read(m, "ssss", &ticket, &revision, &verdict, &body); r < 0) {
    return r;
  }
  endpoint.review(ticket, revision, verdict, optional(body), replies.string());
  return 1;
}

int resolveUncertainApproval(sd_bus_message* m, BrokerEndpoint& endpoint, State::Replies& replies) {
  const char* ticket = nullptr;
  const char* revision = nullptr;
  if (int r = sd_bus_message_read(m, "ss", &ticket, &revision); r < 0) return r;
  endpoint.resolveUncertainApproval(ticket, revision, replies.pair());
  return 1;
}

// The records' own bounds; anything longer could never pass their checks.
constexpr ArgumentBound kLogin{100};
constexpr ArgumentBound kAccountID{200};
constexpr ArgumentBound kPullID{200};
// Owner and name of 100 bytes each, and room for the blanks a name is trimmed of.
constexpr ArgumentBound kRepository{256, 0, BrokerIssue::repositoryInput};
constexpr ArgumentBound kRepositories{256, 20, BrokerIssue::repositoryInput};
constexpr ArgumentBound kTicket{36, 0, BrokerIssue::snapshotExpired};
constexpr ArgumentBound kRevision{40, 0, BrokerIssue::revisionChanged};
constexpr ArgumentBound kVerdict{14};
// 60 000 characters for the session; GitHub's own limit of 65 536 at four
// bytes each, so that no body the session takes is refused here.
constexpr ArgumentBound kBody{262144};
constexpr ArgumentBound kAction{BrokerEndpoint::kMaxActionBytes};
constexpr ArgumentBound kNumber{};

const std::vector<State::Method>& methods() {
  static const std::vector<State::Method> table = {
      {"AvailableAccounts", "", {}, availableAccounts},
      {"SelectAccount", "ss", {kLogin, kAccountID}, selectAccount},
      {"SetRepositories", "asss", {kRepositories, kLogin, kAccountID}, setRepositories},
      {"ConnectionInfo", "", {}, connectionInfo},
      {"LoadInbox", "ssb", {kLogin, kAccountID, kNumber}, loadInbox},
      {"PullDetail", "sxsss", {kRepository, kNumber, kPullID, kLogin, kAccountID}, pullDetail},
      {"PullAction",
       "aysxsss",
       {kAction, kRepository, kNumber, kPullID, kLogin, kAccountID},
       pullAction},
      {"Review", "ssss", {kTicket, kRevision, kVerdict, kBody}, review},
      {"ResolveUncertainApproval", "ss", {kTicket, kRevision}, resolveUncertainApproval},
  };
  return table;
}

// Calls reach the object table only if the filter let one pass; they are
// then admitted like any other.
int viaObjectTable(sd_bus_message* m, void* userdata, sd_bus_error*) {
  State::of(userdata).receive(m);
  return 1;
}

const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD_WITH_NAMES("AvailableAccounts", "", , "s", SD_BUS_PARAM(choices), viaObjectTable,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("SelectAccount", "ss",
                             SD_BUS_PARAM(login) SD_BUS_PARAM(expectedAccountID), "s",
                             SD_BUS_PARAM(summary), viaObjectTable, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("SetRepositories", "asss",
                             SD_BUS_PARAM(repositories) SD_BUS_PARAM(login)
                                 SD_BUS_PARAM(expectedAccountID),
                             "", , viaObjectTable, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("ConnectionInfo", "", , "s", SD_BUS_PARAM(summary), viaObjectTable,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("LoadInbox", "ssb",
                             SD_BUS_PARAM(login) SD_BUS_PARAM(expectedAccountID)
                                 SD_BUS_PARAM(includeDeployments),
                             "s", SD_BUS_PARAM(page), viaObjectTable, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("PullDetail", "sxsss",
                             SD_BUS_PARAM(repository) SD_BUS_PARAM(number) SD_BUS_PARAM(pullID)
                                 SD_BUS_PARAM(login) SD_BUS_PARAM(expectedAccountID),
                             "s", SD_BUS_PARAM(detail), viaObjectTable, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("PullAction", "aysxsss",
                             SD_BUS_PARAM(action) SD_BUS_PARAM(repository) SD_BUS_PARAM(number)
                                 SD_BUS_PARAM(pullID) SD_BUS_PARAM(login)
                                     SD_BUS_PARAM(expectedAccountID),
                             "", , viaObjectTable, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("Review", "ssss",
                             SD_BUS_PARAM(review) SD_BUS_PARAM(revision) SD_BUS_PARAM(verdict)
                                 SD_BUS_PARAM(body),
                             "", , viaObjectTable, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("ResolveUncertainApproval", "ss",
                             SD_BUS_PARAM(review) SD_BUS_PARAM(revision), "s",
                             SD_BUS_PARAM(resolution), viaObjectTable, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

// The methods served must be the ones introspection shows.
bool tablesAgree() {
  size_t listed = 0;
  for (const auto& entry : kVtable) {
    if (entry.type != _SD_BUS_VTABLE_METHOD) continue;
    ++listed;
    const auto& served = methods();
    bool found = std::any_of(served.begin(), served.end(), [&](const State::Method& method) {
      return std::strcmp(method.member, entry.x.method.member) == 0 &&
             std::strcmp(method.signature, entry.x.method.signature) == 0;
    });
    if (!found) return false;
  }
  return listed == methods().size();
}

// Standard introspection and peer calls stay open to anyone.
bool isPublic(sd_bus_message* m) {
  const char* interface = sd_bus_message_get_interface(m);
  return interface != nullptr &&
         (std::strcmp(interface, "org.freedesktop.DBus.Peer") == 0 ||
          std::strcmp(interface, "org.freedesktop.DBus.Introspectable") == 0);
}

// Runs before sd-bus looks at a call, so that nothing (not even a wrong
// signature) is answered before the caller is admitted.
int onMessage(sd_bus_message* m, void* userdata, sd_bus_error*) {
  if (!sd_bus_message_is_method_call(m, nullptr, nullptr)) return 0;
  if (!isStandIn(m) && isPublic(m)) return 0;
  State::of(userdata).receive(m);
  return 1;
}

int onNameOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
  const char* name = nullptr;
  const char* oldOwner = nullptr;
  const char* newOwner = nullptr;
  if (sd_bus_message_read(message, "sss", &name, &oldOwner, &newOwner) < 0) return 0;
  if (name != nullptr && (newOwner == nullptr || newOwner[0] == '\0')) {
    State::of(userdata).closePeer(name);
  }
  return 0;
}

std::optional<uint32_t> credential(sd_bus_message* m) {
  uint32_t value = 0;
  if (sd_bus_message_enter_container(m, 'v', "u") <= 0 ||
      sd_bus_message_read_basic(m, 'u', &value) <= 0 || sd_bus_message_exit_container(m) < 0) {
    return std::nullopt;
  }
  return value;
}

// The connection's uid and pid as the bus recorded them when it connected.
std::optional<std::pair<uid_t, pid_t>> credentials(sd_bus_message* reply) {
  if (sd_bus_message_is_method_error(reply, nullptr) ||
      sd_bus_message_enter_container(reply, 'a', "{sv}") <= 0) {
    return std::nullopt;
  }
  std::optional<uint32_t> uid;
  std::optional<uint32_t> pid;
  for (;;) {
    int r = sd_bus_message_enter_container(reply, 'e', "sv");
    if (r < 0) return std::nullopt;
    if (r == 0) break;
    const char* key = nullptr;
    if (sd_bus_message_read_basic(reply, 's', &key) <= 0) return std::nullopt;
    if (std::strcmp(key, "UnixUserID") == 0) {
      uid = credential(reply);
    } else if (std::strcmp(key, "ProcessID") == 0) {
      pid = credential(reply);
    } else if (sd_bus_message_skip(reply, "v") < 0) {
      return std::nullopt;
    }
    if (sd_bus_message_exit_container(reply) < 0) return std::nullopt;
  }
  if (!uid || !pid || *pid == 0) return std::nullopt;
  return std::make_pair(uid_t(*uid), pid_t(*pid));
}

int onCredentials(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto* peer = static_cast<State::Peer*>(userdata);
  State& state = *peer->state;
  std::optional<PeerProcess> process;
  if (auto found = credentials(reply)) {
    process = state.admission.connecting(found->second, found->first);
  }
  state.learned(*peer, process);
  return 1;
}

}  // namespace

BrokerEndpoint::PairReply BrokerListener::State::Replies::pair() {
  return [state = &state, call = state.pending(message), share = share](
             std::optional<std::string> data, std::optional<std::string> failure) {
    asio::post(state->io, [call, share, data = std::move(data), failure = std::move(failure)] {
      call->replyData(data, failure);
      share->giveBack();
    });
  };
}

BrokerEndpoint::StringReply BrokerListener::State::Replies::string() {
  return [state = &state, call = state.pending(message),
          share = share](std::optional<std::string> failure) {
    asio::post(state->io, [call, share, failure = std::move(failure)] {
      call->replyEmpty(failure);
      share->giveBack();
    });
  };
}

std::shared_ptr<BusMethodCall> BrokerListener::State::pending(sd_bus_message* message) {
  BusEventLoop* busLoop = loop.get();
  return std::make_shared<BusMethodCall>(message, [busLoop] { busLoop->wake(); });
}

void BrokerListener::State::receive(sd_bus_message* m) {
  const char* sender = sd_bus_message_get_sender(m);
  if (sender == nullptr || sender[0] != ':') return send(m, accessDenied());
  Peer& peer = peerNamed(sender);
  switch (peer.standing) {
    case Peer::Standing::refused:
      return send(m, accessDenied());
    case Peer::Standing::learning:
      return park(peer, m);
    case Peer::Standing::admitted:
      return serve(peer, m);
  }
}

BrokerListener::State::Peer& BrokerListener::State::peerNamed(const char* name) {
  auto& slot = peers[name];
  if (slot) return *slot;
  slot = std::make_unique<Peer>();
  slot->state = this;
  slot->name = name;
  // Once per connection, and never waited for: refusing a flood of calls
  // costs no round trip to the bus each.
  if (sd_bus_call_method_async(bus, &slot->query, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "GetConnectionCredentials", onCredentials,
                               slot.get(), "s", name) < 0) {
    slot->standing = Peer::Standing::refused;
  }
  return *slot;
}

void BrokerListener::State::learned(Peer& peer, std::optional<PeerProcess> process) {
  if (process && admission.admits(*process)) {
    peer.process = *process;
    peer.standing = Peer::Standing::admitted;
    peer.endpoint = BrokerEndpoint::create(session, peer.process);
  } else {
    peer.standing = Peer::Standing::refused;
  }
  const bool admitted = peer.standing == Peer::Standing::admitted;
  std::vector<Waiting> waiting = std::move(peer.waiting);
  peer.waiting.clear();
  for (auto& call : waiting) {
    --*peer.inFlight;
    heldBytes -= call.plan.bytes;
    if (!call.call) {
      MessagePtr& reply = admitted ? call.ifAdmitted : call.ifRefused;
      if (reply) sd_bus_send(bus, reply.get(), nullptr);
    } else if (admitted) {
      run(peer, call.call.get(), call.plan);
    } else {
      send(call.call.get(), accessDenied());
    }
  }
}

void BrokerListener::State::park(Peer& peer, sd_bus_message* m) {
  if (*peer.inFlight >= kCallsInFlight) {
    return send(m, {kLimitsExceeded, "too many calls in flight"});
  }
  Waiting waiting;
  waiting.plan = planFor(m);
  if (waiting.plan.answer) {
    waiting.ifRefused = errorReply(m, accessDenied());
    waiting.ifAdmitted = errorReply(m, *waiting.plan.answer);
    if (!waiting.ifRefused) return;  // no reply wanted
  } else {
    if (heldBytes + waiting.plan.bytes > kMaxHeldBytes) {
      return send(m, {kLimitsExceeded, "too many calls in flight"});
    }
    heldBytes += waiting.plan.bytes;
    waiting.call.reset(sd_bus_message_ref(m));
  }
  ++*peer.inFlight;
  peer.waiting.push_back(std::move(waiting));
}

void BrokerListener::State::serve(Peer& peer, sd_bus_message* m) {
  // Before anything costlier: a client over its limit gets only this.
  if (*peer.inFlight >= kCallsInFlight) {
    return send(m, {kLimitsExceeded, "too many calls in flight"});
  }
  if (!admission.admits(peer.process)) {
    refuse(peer);
    return send(m, accessDenied());
  }
  Plan plan = planFor(m);
  if (plan.answer) return send(m, *plan.answer);
  if (heldBytes + plan.bytes > kMaxHeldBytes) {
    return send(m, {kLimitsExceeded, "too many calls in flight"});
  }
  run(peer, m, plan);
}

void BrokerListener::State::run(Peer& peer, sd_bus_message* m, const Plan& plan) {
  auto share = std::make_shared<Share>(Share{peer.inFlight, plan.bytes, this});
  ++*peer.inFlight;
  heldBytes += plan.bytes;
  Replies replies{*this, m, share};
  if (plan.method->run(m, *peer.endpoint, replies) < 0) {
    share->giveBack();
    send(m, {SD_BUS_ERROR_INVALID_ARGS, "unreadable arguments"});
  }
}

// A connection seen running anything else stays refused: its process has
// nothing left to prove.
void BrokerListener::State::refuse(Peer& peer) {
  peer.standing = Peer::Standing::refused;
  if (peer.endpoint) peer.endpoint->beginClosing();
}

BrokerListener::State::Plan BrokerListener::State::planFor(sd_bus_message* m) const {
  Plan plan;
  if (isStandIn(m)) {
    plan.answer = Answer{kLimitsExceeded, "message too large"};
    return plan;
  }
  const char* path = sd_bus_message_get_path(m);
  const char* interface = sd_bus_message_get_interface(m);
  const char* member = sd_bus_message_get_member(m);
  const auto& table = methods();
  auto method = std::find_if(table.begin(), table.end(), [&](const Method& each) {
    return member != nullptr && std::strcmp(each.member, member) == 0;
  });
  if (path == nullptr || std::strcmp(path, kObjectPath) != 0 ||
      (interface != nullptr && std::strcmp(interface, kInterface) != 0) || method == table.end()) {
    plan.answer = Answer{SD_BUS_ERROR_UNKNOWN_METHOD,
                         std::string("unknown method ") + (member ? member : "") +
                             " or interface " + (interface ? interface : "")};
    return plan;
  }
  const char* signature = sd_bus_message_get_signature(m, 1);
  if (signature == nullptr || std::strcmp(signature, method->signature) != 0) {
    plan.answer =
        Answer{SD_BUS_ERROR_INVALID_ARGS,
               std::string("invalid arguments '") + (signature ? signature : "") + "' to call " +
                   kInterface + "." + member + "(), expecting '" + method->signature + "'"};
    return plan;
  }
  BusArguments::Checked checked = BusArguments::check(m, method->signature, method->bounds);
  if (checked.refused) {
    plan.answer = Answer{BusMethodCall::kFailureError, std::string(wireName(*checked.refused))};
    return plan;
  }
  plan.method = &*method;
  plan.bytes = checked.bytes;
  return plan;
}

void BrokerListener::State::closePeer(const std::string& name) {
  auto found = peers.find(name);
  if (found == peers.end()) return;
  std::unique_ptr<Peer> peer = std::move(found->second);
  peers.erase(found);
  // A late answer about it must find nothing to admit.
  sd_bus_slot_unref(peer->query);
  peer->query = nullptr;
  if (peer->endpoint) peer->endpoint->beginClosing();
  for (const auto& call : peer->waiting) heldBytes -= call.plan.bytes;
  peer->waiting.clear();
  // Its slots may be the ones calling us right now: release them later.
  asio::post(io, [peer = std::move(peer)] {});
}

BrokerListener::BrokerListener(asio::io_context& io, std::shared_ptr<ReviewSession> session,
                               ClientAdmission admission)
    : state_(std::make_unique<State>(io, std::move(session), std::move(admission))) {}

BrokerListener::~BrokerListener() = default;

void BrokerListener::listen(std::function<void()> onBusLost) {
  State& state = *state_;
  if (!tablesAgree()) throw std::logic_error("the served methods differ from the interface");
  int socket = BusAddress::connect(BusAddress::parse(BusAddress::session()));
  try {
    state.intake = std::make_unique<BusIntake>(socket);
  } catch (...) {
    ::close(socket);
    throw;
  }
  if (sd_bus_new(&state.bus) < 0 ||
      sd_bus_set_fd(state.bus, state.intake->readerEnd(), socket) < 0) {
    ::close(socket);
    ::close(state.intake->readerEnd());
    throw std::runtime_error("cannot connect to the session bus");
  }
  // The bus owns both descriptors from here on.
  state.intake->start();
  if (sd_bus_set_bus_client(state.bus, 1) < 0 || sd_bus_start(state.bus) < 0) {
    throw std::runtime_error("cannot connect to the session bus");
  }
  if (sd_bus_add_filter(state.bus, &state.filter, onMessage, &state) < 0 ||
      sd_bus_add_object_vtable(state.bus, &state.object, kObjectPath, kInterface, kVtable, &state) <
          0) {
    throw std::runtime_error("cannot export the interface");
  }
  // Every departure, so that no connection's entry outlives it; in place
  // before the name is, and so before any call.
  if (sd_bus_add_match(state.bus, &state.departures,
                       "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
                       "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg2=''",
                       onNameOwnerChanged, &state) < 0) {
    throw std::runtime_error("cannot watch the bus's connections");
  }
  // Blocks; calls queued during activation wait on the socket until the loop runs.
  if (sd_bus_request_name(state.bus, kBusName, 0) < 0) {
    throw std::runtime_error("cannot own the bus name");
  }
  state.loop = std::make_unique<BusEventLoop>(state.io, state.bus, state.intake->readerEnd(),
                                              socket, std::move(onBusLost));
  state.loop->start();
}

}  // namespace zarvopr
