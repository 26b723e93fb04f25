#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <string>

namespace zarvopr::testing {

// This test binary, started again in one of the roles of ChildRoles.cpp, so
// that what crosses processes is tested with real processes. Lines go in on
// its stdin and come back from its stdout.
class ChildProcess {
 public:
  using Settings = std::map<std::string, std::string>;

  ChildProcess(const std::string& role, const Settings& settings);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line the child printed, without its newline; "" at end of output.
  std::string readLine();
  void send(const std::string& line);
  void closeInput();
  void kill(int signal);
  pid_t pid() const { return pid_; }
  // True once the child has ended; never blocks.
  bool exited();
  // Waits for the child and returns its wait status.
  int wait();

 private:
  pid_t pid_ = -1;
  int status_ = 0;
  int input_ = -1;
  int output_ = -1;
  std::string buffered_;
};

}  // namespace zarvopr::testing
