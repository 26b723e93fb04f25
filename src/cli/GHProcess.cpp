#include "cli/GHProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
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

// The child leads a process group of its own; whatever it started is in it.
void killGroup(pid_t pid, int signal) {
  ::kill(-pid, signal);
  ::kill(pid, signal);
}

void reapNow(pid_t pid) {
  killGroup(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// A child that was started; kills and reaps it unless someone took it over.
struct SpawnedChild {
  pid_t pid = 0;
  FileDescriptor pidfd;
  FileDescriptor output;
  FileDescriptor errors;
  FileDescriptor input;  // the writing end, non-blocking; none without input

  SpawnedChild() = default;
  SpawnedChild(SpawnedChild&& other) noexcept
      : pid(std::exchange(other.pid, 0)),
        pidfd(std::move(other.pidfd)),
        output(std::move(other.output)),
        errors(std::move(other.errors)),
        input(std::move(other.input)) {}
  SpawnedChild& operator=(SpawnedChild&&) = delete;
  ~SpawnedChild() {
    if (pid > 0) reapNow(pid);
  }
};

// Writes what the pipe takes now. A child that already exited must not raise
// SIGPIPE in the service. Returns the count, or -1 with errno.
ssize_t writeSome(int fd, std::string_view bytes) {
  sigset_t pipeSignal, previous;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
  ssize_t n;
  do {
    n = ::write(fd, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  int error = errno;
  if (n < 0 && error == EPIPE) {
    timespec none{0, 0};
    sigtimedwait(&pipeSignal, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return n;
}

std::vector<char*> cStrings(const std::string& first, const std::vector<std::string>& rest) {
  std::vector<char*> pointers;
  if (!first.empty()) pointers.push_back(const_cast<char*>(first.c_str()));
  for (const auto& item : rest) pointers.push_back(const_cast<char*>(item.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Everything the child needs between fork and exec, prepared before the fork:
// a child of a threaded process may only make async-signal-safe calls.
struct ExecPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  std::array<int, 3> streams;  // becomes 0, 1 and 2
  int status;                  // close-on-exec; carries errno when the exec fails
  pid_t parent;
  int openMax;
};

[[noreturn]] void childFailed(int status) {
  int error = errno;
  while (::write(status, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

// What posix_spawn's child does, plus the two calls it cannot make: its own
// process group (which posix_spawn could) and the parent-death signal.
[[noreturn]] void becomeChild(ExecPlan plan) {
  // A group of its own, so that a time-out or cancellation reaches whatever
  // the child starts.
  if (::setpgid(0, 0) != 0) childFailed(plan.status);
  // It dies with the thread that forked it, the service's event loop, which
  // lasts as long as the service; a parent already gone is caught here.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) childFailed(plan.status);
  if (::getppid() != plan.parent) ::_exit(127);
  // A clean signal state whatever the service handles, blocks or ignores.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &defaults, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);
  // Out of the way of 0 to 3 first, so that no dup2 below overwrites a source.
  for (int* fd : {&plan.streams[0], &plan.streams[1], &plan.streams[2], &plan.status}) {
    if (*fd <= 3 && (*fd = ::fcntl(*fd, F_DUPFD_CLOEXEC, 4)) < 0) childFailed(plan.status);
  }
  for (int target = 0; target < 3; ++target) {
    if (::dup2(plan.streams[target], target) < 0) childFailed(plan.status);
  }
  if (::dup3(plan.status, 3, O_CLOEXEC) < 0) childFailed(plan.status);
  plan.status = 3;
  // Close-on-exec covers our own descriptors; this also covers any a library
  // of the service opened without it.
  if (::close_range(4, ~0U, 0) != 0) {
    for (int fd = 4; fd < plan.openMax; ++fd) ::close(fd);
  }
  if (::chdir("/") != 0) childFailed(plan.status);
  ::execve(plan.path, plan.argv, plan.envp);
  childFailed(plan.status);
}

int openDescriptorLimit() {
  constexpr long kMost = 65536;
  long limit = ::sysconf(_SC_OPEN_MAX);
  return static_cast<int>(limit > 0 && limit < kMost ? limit : kMost);
}

// vfork, as posix_spawn does inside: the child borrows the service's memory
// until its exec instead of copying its page tables, so it only makes
// async-signal-safe calls on data prepared before, and writes only its own
// stack frame (and errno).
pid_t forkChild(const ExecPlan& plan) {
  // Blocked across the fork, so that no handler of the service runs in the
  // child, on the service's memory, before its dispositions are reset.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pid_t pid = ::vfork();
  if (pid == 0) becomeChild(plan);
  int error = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return pid;
}

// The errno the child reported, or 0 once its exec succeeded (the parent of a
// vfork resumes only then, so this read does not wait).
int execOutcome(int status) {
  int error = 0;
  ssize_t n;
  while ((n = ::read(status, &error, sizeof error)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof error) ? error : (n == 0 ? 0 : EIO);
}

SpawnedChild spawnChild(const GHProcess::Launch& launch) {
  Pipe output = makePipe();
  Pipe errors = makePipe();
  Pipe input;
  FileDescriptor stdinSource;
  if (launch.input) {
    input = makePipe();
    if (launch.inputPipeBytes != 0) {
      ::fcntl(input.write.get(), F_SETPIPE_SZ, static_cast<int>(launch.inputPipeBytes));
    }
    // The loop writes the input as the child takes it.
    if (::fcntl(input.write.get(), F_SETFL, O_NONBLOCK) != 0) launchFailed();
    stdinSource = std::move(input.read);
  } else {
    stdinSource = FileDescriptor(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (stdinSource.get() < 0) launchFailed();
  }
  Pipe status = makePipe();
  auto argv = cStrings(launch.executable, launch.arguments);
  auto envp = cStrings({}, launch.environment);
  const ExecPlan plan{launch.executable.c_str(),
                      argv.data(),
                      envp.data(),
                      {stdinSource.get(), output.write.get(), errors.write.get()},
                      status.write.get(),
                      ::getpid(),
                      openDescriptorLimit()};
  SpawnedChild child;
  child.pid = forkChild(plan);
  if (child.pid < 0) {
    child.pid = 0;
    launchFailed();
  }
  status.write.reset();
  if (execOutcome(status.read.get()) != 0) launchFailed();  // the child is reaped
  child.pidfd = FileDescriptor(static_cast<int>(::syscall(SYS_pidfd_open, child.pid, 0)));
  if (child.pidfd.get() < 0) fail(BrokerIssue::cliCommandFailed);
  child.output = std::move(output.read);
  child.errors = std::move(errors.read);
  child.input = std::move(input.write);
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
        input_(strand_),
        inputBytes_(launch.input.value_or("")),
        timeout_(strand_),
        kill_(strand_),
        limits_{launch.outputLimit, GHProcess::kErrorLimit},
        timeoutDuration_(launch.timeout),
        killGrace_(launch.killGrace) {
    pidfd_.assign(child.pidfd.release());
    streams_[0].assign(child.output.release());
    streams_[1].assign(child.errors.release());
    if (child.input.get() >= 0) input_.assign(child.input.release());
    pid_ = std::exchange(child.pid, 0);
  }

  ~ChildRun() {
    if (!exited_ && pid_ > 0) reapNow(pid_);
  }

  void start(Deliver deliver) {
    asio::post(strand_, [self = shared_from_this(), deliver = std::move(deliver)]() mutable {
      self->deliver_ = std::move(deliver);
      // Armed first: a child that does not read its input is still ended.
      self->armTimeout();
      self->watchExit();
      self->read(0);
      self->read(1);
      self->writeInput();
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
    if (!error && !hasExited()) return watchExit();
    // Whatever the child left behind goes with it; until the child is
    // reaped, its pid names the group and no other.
    killGroup(pid_, SIGKILL);
    int raw = 0;
    pid_t reaped;
    while ((reaped = ::waitpid(pid_, &raw, 0)) < 0 && errno == EINTR) {
    }
    exited_ = true;  // before abort, which must not signal a reaped pid
    status_ = terminationStatus(raw);
    // Without a usable pidfd the child was ended and reaped the blunt way.
    if (error || reaped < 0) {
      abort(std::make_exception_ptr(BrokerFailure(BrokerIssue::cliCommandFailed)));
    }
    kill_.cancel();
    maybeComplete();
  }

  // Without reaping it; a wait that fails counts as an exit, for the reap to
  // report.
  bool hasExited() const {
    siginfo_t info{};
    int rc;
    do {
      rc = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    return rc != 0 || info.si_pid != 0;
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

  // A failed write (the child closed its input or ended) is no failure of the
  // run: the child decides what it does without the rest.
  void writeInput() {
    while (input_.is_open() && written_ < inputBytes_.size()) {
      ssize_t n = writeSome(input_.native_handle(), std::string_view(inputBytes_).substr(written_));
      if (n > 0) {
        written_ += static_cast<size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        input_.async_wait(asio::posix::stream_descriptor::wait_write,
                          [self = shared_from_this()](error_code error) {
                            if (!error) self->writeInput();
                          });
        return;
      } else {
        break;
      }
    }
    closeInput();
  }

  void closeInput() {
    error_code ignored;
    input_.close(ignored);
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
    closeInput();
    terminate();
  }

  void terminate() {
    if (exited_ || terminating_) return;
    terminating_ = true;
    killGroup(pid_, SIGTERM);
    kill_.expires_after(killGrace_);
    kill_.async_wait([self = shared_from_this()](error_code error) {
      if (!error && !self->exited_) killGroup(self->pid_, SIGKILL);
    });
  }

  void maybeComplete() {
    if (finished_ || !exited_ || open_[0] || open_[1]) return;
    finished_ = true;
    timeout_.cancel();
    kill_.cancel();
    closeInput();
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
  asio::posix::stream_descriptor input_;                   // closed once written or abandoned
  std::string inputBytes_;
  size_t written_ = 0;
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
