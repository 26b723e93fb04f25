#include "BrokerConnection.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "ClientError.h"
#include "wire/Text.h"

namespace zarvopr::client {

namespace {

constexpr const char* kService = "org.zarvopr.Broker";
constexpr const char* kPath = "/org/zarvopr/Broker";
constexpr const char* kInterface = "org.zarvopr.Broker1";
constexpr const char* kFailure = "org.zarvopr.Broker1.Failure";
constexpr uint64_t kNoDeadline = UINT64_MAX;
constexpr auto kTick = std::chrono::seconds(1);

using Clock = std::chrono::steady_clock;

void check(int r, const char* what) {
  if (r < 0) throw ClientError(std::string(what) + ": " + std::generic_category().message(-r));
}

std::string busProblem(const sd_bus_error& error) {
  if (sd_bus_error_has_name(&error, SD_BUS_ERROR_ACCESS_DENIED)) {
    return "the broker refused this client: it is not a trusted zarvopr installation";
  }
  // Calls have no deadline, so no answer means the broker ended.
  if (sd_bus_error_has_name(&error, SD_BUS_ERROR_NO_REPLY) ||
      sd_bus_error_has_name(&error, SD_BUS_ERROR_TIMEOUT)) {
    return "the broker stopped before it answered";
  }
  if (sd_bus_error_has_name(&error, SD_BUS_ERROR_SERVICE_UNKNOWN) ||
      sd_bus_error_has_name(&error, SD_BUS_ERROR_NAME_HAS_NO_OWNER) ||
      sd_bus_error_has_name(&error, "org.freedesktop.DBus.Error.Spawn.ChildExited")) {
    return "the broker is not available: is zarvopr-broker installed for this session bus?";
  }
  return std::string("cannot reach the broker: ") + (error.message ? error.message : error.name);
}

// The text of a reply sent as a descriptor: a regular file (a sealed memfd)
// read whole from its start.
std::optional<std::string> descriptorText(int fd) {
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0) {
    return std::nullopt;
  }
  auto size = static_cast<size_t>(status.st_size);
  if (size > BrokerConnection::kMaxReplyBytes) {
    throw ClientError("the broker's reply is larger than 1 GiB");
  }
  std::string text(size, '\0');
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, text.data() + done, size - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<size_t>(n);
  }
  // What an "s" guarantees, the descriptor must too.
  if (text.find('\0') != std::string::npos || !text::isValidUtf8(text)) {
    return std::nullopt;
  }
  return text;
}

// SIGINT and SIGTERM, blocked while a call waits and read from a descriptor,
// so that they end the wait instead of the process.
class InterruptWatch {
 public:
  InterruptWatch() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &previous_);
    fd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    // Without the descriptor the signals end the process, as they would anyway.
    if (fd_ < 0) pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  ~InterruptWatch() {
    if (fd_ >= 0) close(fd_);
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  int fd() const { return fd_; }
  // Takes the signal, so that it is not delivered once unblocked.
  bool taken() const {
    signalfd_siginfo info{};
    return read(fd_, &info, sizeof info) == ssize_t(sizeof info);
  }

 private:
  sigset_t previous_{};
  int fd_ = -1;
};

struct SlotGuard {
  sd_bus_slot* slot = nullptr;
  ~SlotGuard() { sd_bus_slot_unref(slot); }
};

}  // namespace

// Owns one message: a call, or the reply to it.
struct BrokerConnection::Call {
  sd_bus_message* message = nullptr;
  ~Call() { sd_bus_message_unref(message); }
};

struct BrokerConnection::Waiting {
  sd_bus_message* reply = nullptr;
  CallProgress progress;
  bool progressed = false;

  static int onReply(sd_bus_message* message, void* userdata, sd_bus_error*) {
    static_cast<Waiting*>(userdata)->reply = sd_bus_message_ref(message);
    return 1;
  }

  // Only the broker's own calls' loads are reported to this connection; the
  // numbers are shown, never trusted for more.
  static int onSignal(sd_bus_message* message, void* userdata, sd_bus_error*) {
    if (!sd_bus_message_is_signal(message, kInterface, "LoadProgress")) return 0;
    const char* path = sd_bus_message_get_path(message);
    uint32_t done = 0;
    uint32_t total = 0;
    if (path == nullptr || std::strcmp(path, kPath) != 0 ||
        sd_bus_message_read(message, "uu", &done, &total) < 0 || done > total) {
      return 0;
    }
    auto* waiting = static_cast<Waiting*>(userdata);
    waiting->progress.repositoriesDone = done;
    waiting->progress.repositoriesTotal = total;
    waiting->progressed = true;
    return 1;
  }
};

BrokerConnection::BrokerConnection() {
  if (sd_bus_open_user(&bus_) < 0) {
    throw ClientError("cannot connect to the session bus (is DBUS_SESSION_BUS_ADDRESS set?)");
  }
}

BrokerConnection::~BrokerConnection() { sd_bus_flush_close_unref(bus_); }

void BrokerConnection::cancel() {
  // The broker sees this connection leave and cancels what it runs for it.
  sd_bus_flush_close_unref(bus_);
  bus_ = nullptr;
}

sd_bus_message* BrokerConnection::wait(Call& call, const ProgressListener& listener) {
  if (bus_ == nullptr) throw ClientError("cancelled");
  Waiting waiting;
  InterruptWatch interrupts;
  SlotGuard reply;
  SlotGuard signal;
  check(sd_bus_call_async(bus_, &reply.slot, call.message, Waiting::onReply, &waiting, kNoDeadline),
        "cannot send the call");
  if (listener) check(sd_bus_add_filter(bus_, &signal.slot, Waiting::onSignal, &waiting), "filter");
  const auto start = Clock::now();
  auto nextTick = start + kTick;
  for (;;) {
    int r = 0;
    while ((r = sd_bus_process(bus_, nullptr)) > 0 && waiting.reply == nullptr) {
    }
    if (r < 0) check(r, "lost the session bus");
    if (waiting.reply != nullptr) return waiting.reply;
    auto now = Clock::now();
    if (listener && (waiting.progressed || now >= nextTick)) {
      waiting.progress.elapsedSeconds = std::chrono::duration<double>(now - start).count();
      waiting.progressed = false;
      while (nextTick <= now) nextTick += kTick;
      listener(waiting.progress);
    }
    int timeout = -1;
    uint64_t busDeadline = 0;
    if (sd_bus_get_timeout(bus_, &busDeadline) >= 0 && busDeadline != UINT64_MAX) {
      timespec clock{};
      clock_gettime(CLOCK_MONOTONIC, &clock);
      uint64_t at = uint64_t(clock.tv_sec) * 1000000 + uint64_t(clock.tv_nsec) / 1000;
      timeout = busDeadline > at ? int((busDeadline - at + 999) / 1000) : 0;
    }
    if (listener) {
      auto untilTick = std::chrono::ceil<std::chrono::milliseconds>(nextTick - Clock::now());
      int tick = std::max(0, int(untilTick.count()));
      timeout = timeout < 0 ? tick : std::min(timeout, tick);
    }
    pollfd fds[2] = {{sd_bus_get_fd(bus_), short(sd_bus_get_events(bus_)), 0},
                     {interrupts.fd(), POLLIN, 0}};
    if (poll(fds, 2, timeout) < 0 && errno != EINTR) check(-errno, "cannot wait for the broker");
    if ((fds[1].revents & POLLIN) && interrupts.taken()) {
      cancel();
      throw ClientError("cancelled");
    }
  }
}

BrokerReply BrokerConnection::finish(Call& call, bool expectsData,
                                     const ProgressListener& progress) {
  Call reply{wait(call, progress)};
  BrokerReply result;
  if (const sd_bus_error* error = sd_bus_message_get_error(reply.message)) {
    bool failure = sd_bus_error_has_name(error, kFailure);
    std::string text = failure ? (error->message ? error->message : "") : busProblem(*error);
    if (!failure) throw ClientError(text);
    result.failure = text;
    return result;
  }
  if (!expectsData) return result;
  const char* signature = sd_bus_message_get_signature(reply.message, true);
  int r = 0;
  if (signature != nullptr && std::strcmp(signature, "h") == 0) {
    int fd = -1;
    r = sd_bus_message_read(reply.message, "h", &fd);
    if (r >= 0) result.data = descriptorText(fd);
  } else {
    const char* data = nullptr;
    r = sd_bus_message_read(reply.message, "s", &data);
    if (r >= 0 && data) result.data = data;
  }
  if (r < 0 || !result.data) throw ClientError("the broker sent a malformed reply");
  return result;
}

sd_bus_message* BrokerConnection::newCall(const char* method) {
  if (bus_ == nullptr) throw ClientError("cancelled");
  sd_bus_message* message = nullptr;
  check(sd_bus_message_new_method_call(bus_, &message, kService, kPath, kInterface, method),
        "cannot build the call");
  return message;
}

BrokerReply BrokerConnection::availableAccounts() {
  Call call{newCall("AvailableAccounts")};
  return finish(call, true);
}

BrokerReply BrokerConnection::selectAccount(const std::string& login,
                                            const std::string& expectedAccountID) {
  Call call{newCall("SelectAccount")};
  check(sd_bus_message_append(call.message, "ss", login.c_str(), expectedAccountID.c_str()),
        "cannot build the call");
  return finish(call, true);
}

BrokerReply BrokerConnection::setRepositories(const std::vector<std::string>& repositories,
                                              const std::string& login,
                                              const std::string& expectedAccountID) {
  Call call{newCall("SetRepositories")};
  check(sd_bus_message_open_container(call.message, 'a', "s"), "cannot build the call");
  for (const auto& repository : repositories) {
    check(sd_bus_message_append(call.message, "s", repository.c_str()), "cannot build the call");
  }
  check(sd_bus_message_close_container(call.message), "cannot build the call");
  check(sd_bus_message_append(call.message, "ss", login.c_str(), expectedAccountID.c_str()),
        "cannot build the call");
  return finish(call, false);
}

BrokerReply BrokerConnection::connectionInfo() {
  Call call{newCall("ConnectionInfo")};
  return finish(call, true);
}

BrokerReply BrokerConnection::loadInbox(const std::string& login,
                                        const std::string& expectedAccountID,
                                        bool includeDeployments, const ProgressListener& progress) {
  Call call{newCall("LoadInbox")};
  check(sd_bus_message_append(call.message, "ssb", login.c_str(), expectedAccountID.c_str(),
                              static_cast<int>(includeDeployments)),
        "cannot build the call");
  return finish(call, true, progress);
}

BrokerReply BrokerConnection::pullDetail(const std::string& repository, int64_t number,
                                         const std::string& pullID, const std::string& login,
                                         const std::string& expectedAccountID) {
  Call call{newCall("PullDetail")};
  check(sd_bus_message_append(call.message, "sxsss", repository.c_str(), number, pullID.c_str(),
                              login.c_str(), expectedAccountID.c_str()),
        "cannot build the call");
  return finish(call, true);
}

BrokerReply BrokerConnection::pullAction(const std::string& action, const std::string& repository,
                                         int64_t number, const std::string& pullID,
                                         const std::string& login,
                                         const std::string& expectedAccountID) {
  Call call{newCall("PullAction")};
  check(sd_bus_message_append_array(call.message, 'y', action.data(), action.size()),
        "cannot build the call");
  check(sd_bus_message_append(call.message, "sxsss", repository.c_str(), number, pullID.c_str(),
                              login.c_str(), expectedAccountID.c_str()),
        "cannot build the call");
  return finish(call, false);
}

BrokerReply BrokerConnection::review(const std::string& ticket, const std::string& revision,
                                     const std::string& verdict, const std::string& body) {
  Call call{newCall("Review")};
  check(sd_bus_message_append(call.message, "ssss", ticket.c_str(), revision.c_str(),
                              verdict.c_str(), body.c_str()),
        "cannot build the call");
  return finish(call, false);
}

BrokerReply BrokerConnection::resolveUncertainApproval(const std::string& ticket,
                                                       const std::string& revision) {
  Call call{newCall("ResolveUncertainApproval")};
  check(sd_bus_message_append(call.message, "ss", ticket.c_str(), revision.c_str()),
        "cannot build the call");
  return finish(call, true);
}

}  // namespace zarvopr::client
