#include "cli/GHProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "cli/CLIRequestFailure.h"
#include "platform/Cancellation.h"
#include "wire/Failure.h"

namespace zarvopr {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    reset();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  ~FileDescriptor() { reset(); }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

struct Pipe {
  FileDescriptor read;
  FileDescriptor write;
};

[[noreturn]] void launchFailed() {
  throw CLIRequestFailure(BrokerIssue::cliLaunchFailed, CLIRequestFailure::Delivery::notDispatched);
}

Pipe makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) launchFailed();
  return {FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

void reapNow(pid_t pid) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// A child that was started; kills and reaps it unless someone took it over.
struct SpawnedChild {
  pid_t pid = 0;
  FileDescriptor pidfd;
  FileDescriptor output;
  FileDescriptor errors;

  SpawnedChild() = default;
  SpawnedChild(SpawnedChild&& other) noexcept
      : pid(std::exchange(other.pid, 0)),
        pidfd(std::move(other.pidfd)),
        output(std::move(other.output)),
        errors(std::move(other.errors)) {}
  SpawnedChild& operator=(SpawnedChild&&) = delete;
  ~SpawnedChild() {
    if (pid > 0) reapNow(pid);
  }
};

// The input is at most one pipe buffer, so this never blocks; a child that
// already exited must not raise SIGPIPE in the service.
void writeInput(int fd, const std::string& input) {
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  bool broken = false;
  size_t written = 0;
  while (written < input.size()) {
    ssize_t n = ::write(fd, input.data() + written, input.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken = errno == EPIPE;
      break;
    }
    written += static_cast<size_t>(n);
  }
  if (broken) {
    timespec none{0, 0};
    sigtimedwait(&pipeSignal, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

std::vector<char*> cStrings(const std::string& first, const std::vector<std::string>& rest) {
  std::vector<char*> pointers;
  if (!first.empty()) pointers.push_back(const_cast<char*>(first.c_str()));
  for (const auto& item : rest) pointers.push_back(const_cast<char*>(item.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class SpawnAttributes {
 public:
  SpawnAttributes() {
    posix_spawnattr_init(&attributes_);
    // The child starts with a clean signal state whatever the service blocks
    // or ignores (an ignored SIGPIPE would otherwise survive the exec).
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD}) {
      sigaddset(&defaults, signal);
    }
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setsigdefault(&attributes_, &defaults);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnAttributes() { posix_spawnattr_destroy(&attributes_); }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

SpawnedChild spawnChild(const GHProcess::Launch& launch) {
  Pipe output = makePipe();
  Pipe errors = makePipe();
  Pipe input;
  FileDescriptor stdinSource;
  if (launch.input) {
    input = makePipe();
    stdinSource = std::move(input.read);
  } else {
    stdinSource = FileDescriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (stdinSource.get() < 0) launchFailed();
  }
  SpawnActions actions;
  posix_spawn_file_actions_adddup2(actions.get(), stdinSource.get(), 0);
  posix_spawn_file_actions_adddup2(actions.get(), output.write.get(), 1);
  posix_spawn_file_actions_adddup2(actions.get(), errors.write.get(), 2);
  // Close-on-exec covers our own descriptors; this also covers any a library
  // of the service opened without it.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  posix_spawn_file_actions_addchdir_np(actions.get(), "/");
  SpawnAttributes attributes;
  auto argv = cStrings(launch.executable, launch.arguments);
  auto envp = cStrings({}, launch.environment);
  SpawnedChild child;
  if (posix_spawn(&child.pid, launch.executable.c_str(), actions.get(), attributes.get(),
                  argv.data(), envp.data()) != 0) {
    child.pid = 0;
    launchFailed();
  }
  child.pidfd = FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));
  if (child.pidfd.get() < 0) fail(BrokerIssue::cliCommandFailed);  // the child is reaped
  child.output = std::move(output.read);
  child.errors = std::move(errors.read);
  output.write.reset();
  errors.write.reset();
  stdinSource.reset();
  if (launch.input) writeInput(input.write.get(), *launch.input);
  return child;
}

int terminationStatus(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// The running child and its two readers; every member is touched only on
// `strand_`.
class ChildRun : public std::enable_shared_from_this<ChildRun> {
 public:
  using Deliver = std::function<void(std::exception_ptr, GHCommandResult)>;

  ChildRun(const asio::any_io_executor& executor, SpawnedChild child,
           const GHProcess::Launch& launch)
      : strand_(asio::make_strand(executor)),
        pidfd_(strand_),
        streams_{asio::posix::stream_descriptor(strand_), asio::posix::stream_descriptor(strand_)},
        timeout_(strand_),
        kill_(strand_),
        limits_{launch.outputLimit, GHProcess::kErrorLimit},
        timeoutDuration_(launch.timeout),
        killGrace_(launch.killGrace) {
    pidfd_.assign(child.pidfd.release());
    streams_[0].assign(child.output.release());
    streams_[1].assign(child.errors.release());
    pid_ = std::exchange(child.pid, 0);
  }

  ~ChildRun() {
    if (!exited_ && pid_ > 0) reapNow(pid_);
  }

  void start(Deliver deliver) {
    asio::post(strand_, [self = shared_from_this(), deliver = std::move(deliver)]() mutable {
      self->deliver_ = std::move(deliver);
      self->watchExit();
      self->read(0);
      self->read(1);
      self->armTimeout();
    });
  }

  void cancel() {
    asio::post(strand_,
               [self = shared_from_this()] { self->abort(std::make_exception_ptr(Cancelled())); });
  }

 private:
  void watchExit() {
    pidfd_.async_wait(asio::posix::stream_descriptor::wait_read,
                      [self = shared_from_this()](error_code error) { self->onExit(error); });
  }

  void onExit(error_code error) {
    int raw = 0;
    pid_t reaped = 0;
    if (!error) {
      do {
        reaped = ::waitpid(pid_, &raw, WNOHANG);
      } while (reaped < 0 && errno == EINTR);
      if (reaped == 0) return watchExit();
    }
    if (error || reaped < 0) {
      // Without a usable pidfd the child is ended and reaped the blunt way.
      abort(std::make_exception_ptr(BrokerFailure(BrokerIssue::cliCommandFailed)));
      ::kill(pid_, SIGKILL);
      while ((reaped = ::waitpid(pid_, &raw, 0)) < 0 && errno == EINTR) {
      }
    }
    exited_ = true;
    status_ = terminationStatus(raw);
    kill_.cancel();
    maybeComplete();
  }

  void read(int index) {
    streams_[index].async_read_some(
        asio::buffer(buffers_[index]),
        [self = shared_from_this(), index](error_code error, size_t count) {
          self->onRead(index, error, count);
        });
  }

  void onRead(int index, error_code error, size_t count) {
    if (error) {
      if (error != asio::error::eof && error != asio::error::operation_aborted) {
        abort(std::make_exception_ptr(BrokerFailure(BrokerIssue::cliCommandFailed)));
      }
      return streamEnded(index);
    }
    std::string& target = collected_[index];
    if (limits_[index] - target.size() < count) {
      // The chunk that would overflow is dropped whole.
      abort(std::make_exception_ptr(BrokerFailure(BrokerIssue::resultLimit)));
      return streamEnded(index);
    }
    target.append(buffers_[index].data(), count);
    read(index);
  }

  void streamEnded(int index) {
    if (!open_[index]) return;
    open_[index] = false;
    error_code ignored;
    streams_[index].close(ignored);
    maybeComplete();
  }

  void armTimeout() {
    timeout_.expires_after(timeoutDuration_);
    timeout_.async_wait([self = shared_from_this()](error_code error) {
      if (!error) self->abort(std::make_exception_ptr(BrokerFailure(BrokerIssue::cliTimedOut)));
    });
  }

  void abort(std::exception_ptr error) {
    if (finished_) return;
    if (!failure_) failure_ = std::move(error);
    timeout_.cancel();
    for (auto& stream : streams_) {
      error_code ignored;
      stream.close(ignored);  // pending reads end with operation_aborted
    }
    terminate();
  }

  void terminate() {
    if (exited_ || terminating_) return;
    terminating_ = true;
    ::kill(pid_, SIGTERM);
    kill_.expires_after(killGrace_);
    kill_.async_wait([self = shared_from_this()](error_code error) {
      if (!error && !self->exited_) ::kill(self->pid_, SIGKILL);
    });
  }

  void maybeComplete() {
    if (finished_ || !exited_ || open_[0] || open_[1]) return;
    finished_ = true;
    timeout_.cancel();
    kill_.cancel();
    auto deliver = std::move(deliver_);
    if (!deliver) return;
    if (failure_) {
      deliver(failure_, {});
    } else {
      deliver(nullptr, {status_, std::move(collected_[0]), std::move(collected_[1])});
    }
  }

  asio::strand<asio::any_io_executor> strand_;
  asio::posix::stream_descriptor pidfd_;
  std::array<asio::posix::stream_descriptor, 2> streams_;  // stdout, stderr
  asio::steady_timer timeout_;
  asio::steady_timer kill_;
  std::array<size_t, 2> limits_;
  std::chrono::milliseconds timeoutDuration_;
  std::chrono::milliseconds killGrace_;
  std::array<std::array<char, GHProcess::kReadChunk>, 2> buffers_{};
  std::array<std::string, 2> collected_;
  std::array<bool, 2> open_{true, true};
  Deliver deliver_;
  std::exception_ptr failure_;
  pid_t pid_ = 0;
  int status_ = -1;
  bool exited_ = false;
  bool terminating_ = false;
  bool finished_ = false;
};

// Resumes the awaiting coroutine on its own executor, once.
template <typename Handler>
ChildRun::Deliver resumer(Handler handler) {
  auto work = asio::make_work_guard(asio::get_associated_executor(handler));
  auto shared = std::make_shared<Handler>(std::move(handler));
  return [shared, work](std::exception_ptr error, GHCommandResult result) {
    asio::post(work.get_executor(), [shared, error, result = std::move(result)]() mutable {
      asio::get_associated_cancellation_slot(*shared).clear();
      std::move (*shared)(error, std::move(result));
    });
  };
}

}  // namespace

std::size_t GHProcess::outputLimitFor(const std::vector<std::string>& arguments) {
  return !arguments.empty() && arguments.front() == "auth" ? kAuthOutputLimit : kOutputLimit;
}

boost::asio::awaitable<GHCommandResult> GHProcess::run(Launch launch) {
  if (launch.input && launch.input->size() > kInputLimit) {
    throw CLIRequestFailure(BrokerIssue::resultLimit, CLIRequestFailure::Delivery::notDispatched);
  }
  co_await throwIfCancelled();
  auto executor = co_await asio::this_coro::executor;
  auto child = std::make_shared<ChildRun>(executor, spawnChild(launch), launch);
  auto initiate = [child](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      std::weak_ptr<ChildRun> weak = child;
      slot.assign([weak](asio::cancellation_type) {
        if (auto run = weak.lock()) run->cancel();
      });
    }
    child->start(resumer(std::move(handler)));
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&,
                                          void(std::exception_ptr, GHCommandResult)>(
      std::move(initiate), asio::use_awaitable);
}

}  // namespace zarvopr
