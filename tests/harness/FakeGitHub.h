#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "harness/TempDirectory.h"

extern char** environ;

namespace zarvopr::testing {

inline std::string harnessPath(const std::string& name) {
  return std::string(ZARVOPR_SOURCE_DIR) + "/tests/harness/" + name;
}

// tests/harness/fake_github.py run as a child, with its request log in a
// private directory: a forward proxy on a free port, or with a certificate an
// https origin server on the port given. Stopped (SIGTERM, then reaped) on
// destruction.
class FakeGitHub {
 public:
  struct TLS {
    std::string certificate;  // PEM files
    std::string key;
    int port = 443;
  };

  explicit FakeGitHub(const boost::json::value& scenario, std::optional<TLS> tls = std::nullopt) {
    auto scenarioPath = directory_.write("scenario.json", boost::json::serialize(scenario));
    std::string script = harnessPath("fake_github.py");
    std::vector<std::string> args = {
        "/usr/bin/python3",      script,  "--scenario", scenarioPath, "--port-file",
        directory_.file("port"), "--log", logPath()};
    if (tls) {
      args.insert(args.end(), {"--tls-cert", tls->certificate, "--tls-key", tls->key, "--port",
                               std::to_string(tls->port)});
    }
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
      throw std::runtime_error("cannot start fake_github.py");
    }
    try {
      waitForPort();
    } catch (...) {
      stop();
      throw;
    }
  }
  FakeGitHub(const FakeGitHub&) = delete;
  FakeGitHub& operator=(const FakeGitHub&) = delete;
  ~FakeGitHub() { stop(); }

  int port() const { return port_; }
  std::string proxyURL() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Every request answered so far, oldest first, as recorded by the server.
  std::vector<boost::json::object> requests() const {
    std::vector<boost::json::object> result;
    std::ifstream log(logPath());
    for (std::string line; std::getline(log, line);) {
      if (!line.empty()) result.push_back(boost::json::parse(line).as_object());
    }
    return result;
  }

 private:
  void stop() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  std::string logPath() const { return directory_.file("requests.jsonl"); }

  void waitForPort() {
    // Python needs a moment to start; the port file appears atomically.
    for (int attempt = 0; attempt < 1000; ++attempt) {
      if (std::filesystem::exists(directory_.file("port"))) {
        port_ = std::stoi(TempDirectory::read(directory_.file("port")));
        return;
      }
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        throw std::runtime_error("fake_github.py exited at start");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    throw std::runtime_error("fake_github.py did not report its port");
  }

  TempDirectory directory_;
  pid_t pid_ = 0;
  int port_ = 0;
};

}  // namespace zarvopr::testing
