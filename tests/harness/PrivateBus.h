#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "harness/TempDirectory.h"

extern char** environ;

namespace zarvopr::testing {

// A dbus-daemon of its own, configured like a session bus, as a child in a
// private directory; stopped (SIGTERM, then reaped) on destruction. Skip the
// test when available() is false.
class PrivateBus {
 public:
  static constexpr const char* kDaemon = "/usr/bin/dbus-daemon";

  static bool available() { return ::access(kDaemon, X_OK) == 0; }

  PrivateBus() {
    socket_ = directory_.file("bus");
    std::string config = directory_.write("bus.conf", R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" + socket_ + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
  <limit name="max_message_size">1000000000</limit>
  <limit name="max_incoming_bytes">1000000000</limit>
  <limit name="max_outgoing_bytes">1000000000</limit>
</busconfig>
)");
    // The daemon prints its address once it listens.
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args = {kDaemon,      "--config-file=" + config,
                                     "--nofork",   "--nopidfile",
                                     "--nosyslog", "--print-address=3"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 3);
    int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    char buffer[512];
    ssize_t n = spawned == 0 ? ::read(pipe[0], buffer, sizeof buffer) : -1;
    ::close(pipe[0]);
    if (n <= 0) {
      stop();
      throw std::runtime_error("dbus-daemon did not start");
    }
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  ~PrivateBus() { stop(); }

  std::string address() const { return "unix:path=" + socket_; }

  // A new client connection, started; the caller owns it. `fds` is whether it
  // offers to take Unix descriptors.
  sd_bus* connect(bool fds = true) const {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address().c_str()) < 0 ||
        sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_negotiate_fds(bus, fds) < 0 ||
        sd_bus_start(bus) < 0) {
      sd_bus_unref(bus);
      throw std::runtime_error("cannot connect to the private bus");
    }
    return bus;
  }

 private:
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

  TempDirectory directory_;
  std::string socket_;
  pid_t pid_ = 0;
};

}  // namespace zarvopr::testing
