#include "authorization/PkcheckChild.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <memory>

namespace zarvopr {
namespace {

namespace asio = boost::asio;

std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// Spawns the child detached from every descriptor and signal setting of the
// service; returns its pid, or nothing when it could not start.
std::optional<pid_t> spawn(const std::vector<std::string>& arguments,
                           const std::vector<std::string>& environment) {
  if (arguments.empty()) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  auto argv = pointers(arguments);
  auto envp = pointers(environment);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) return std::nullopt;
  return pid;
}

std::optional<int> reap(pid_t pid) {
  int status = 0;
  pid_t result;
  do {
    result = waitpid(pid, &status, 0);
  } while (result < 0 && errno == EINTR);
  if (result != pid || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

// Signals go through the pidfd, so a late SIGKILL can never reach a recycled pid.
void sendSignal(int pidfd, int signal) {
  syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0);
}

struct Watch {
  Watch(const asio::any_io_executor& executor, int pidfd)
      : descriptor(executor, pidfd), killTimer(executor) {}

  asio::posix::stream_descriptor descriptor;
  asio::steady_timer killTimer;
  std::atomic<bool> cancelled = false;
  std::atomic<bool> exited = false;
};

// SIGTERM lets pkcheck withdraw its request, which makes polkit close the dialog;
// SIGKILL follows in case the child does not end.
void terminate(const std::shared_ptr<Watch>& watch, std::chrono::milliseconds grace) {
  if (watch->cancelled.exchange(true)) return;
  sendSignal(watch->descriptor.native_handle(), SIGTERM);
  watch->killTimer.expires_after(grace);
  watch->killTimer.async_wait([watch](boost::system::error_code error) {
    if (!error && !watch->exited) sendSignal(watch->descriptor.native_handle(), SIGKILL);
  });
}

// Resumes once the pidfd turns readable, that is once the child has exited;
// tells whether the task was cancelled meanwhile.
asio::awaitable<bool> awaitExit(std::shared_ptr<Watch> watch, std::chrono::milliseconds grace) {
  auto initiate = [watch, grace](auto handler) {
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) {
      slot.assign([watch, grace](asio::cancellation_type) { terminate(watch, grace); });
    }
    auto executor = asio::get_associated_executor(handler, watch->descriptor.get_executor());
    watch->descriptor.async_wait(
        asio::posix::descriptor_base::wait_read,
        asio::bind_executor(executor, [watch, handler = std::move(handler)](
                                          boost::system::error_code error) mutable {
          // Without readiness the child may still run; the reap that follows must not block.
          if (error) sendSignal(watch->descriptor.native_handle(), SIGKILL);
          watch->exited = true;
          watch->killTimer.cancel();
          asio::get_associated_cancellation_slot(handler).clear();
          std::move(handler)(watch->cancelled.load());
        }));
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(bool)>(
      std::move(initiate), asio::use_awaitable);
}

}  // namespace

asio::awaitable<PkcheckChild::Outcome> PkcheckChild::run(
    const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
    std::chrono::milliseconds killGrace) {
  Outcome outcome;
  const auto pid = spawn(arguments, environment);
  if (!pid) co_return outcome;
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, *pid, 0));
  if (pidfd < 0) {
    kill(*pid, SIGKILL);
    reap(*pid);
    co_return outcome;
  }
  outcome.started = true;
  auto watch = std::make_shared<Watch>(co_await asio::this_coro::executor, pidfd);
  try {
    outcome.cancelled = co_await awaitExit(watch, killGrace);
  } catch (...) {
    // Never leave the child running or unreaped, whatever ends the wait.
    sendSignal(pidfd, SIGKILL);
    reap(*pid);
    throw;
  }
  outcome.exitStatus = reap(*pid);
  co_return outcome;
}

}  // namespace zarvopr
