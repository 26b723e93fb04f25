// The roles a re-executed test binary plays (see ChildProcess.h). The choice
// is made before main, so a child never runs the test suite itself.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "platform/Clock.h"
#include "storage/ApprovalFenceStore.h"
#include "storage/PrivateStorage.h"

namespace zarvopr::testing {
namespace {

std::string setting(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

PrivateStorage childStorage() {
  return PrivateStorage("/nonexistent", "", setting("ZARVOPR_ROOT"));
}

void say(const std::string& line) { std::cout << line << std::endl; }

std::string nextCommand() {
  std::string line;
  if (!std::getline(std::cin, line)) return {};
  return line;
}

// Holds the ledger lock until told to let go, or for ZARVOPR_HOLD_MS and then
// notes in "order.log" that it is about to release.
void holdLock() {
  PrivateStorage storage = childStorage();
  storage.withLedgerLock([&] {
    say("locked");
    std::string hold = setting("ZARVOPR_HOLD_MS");
    if (hold.empty()) {
      nextCommand();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(hold)));
    std::ofstream(storage.root() / "order.log", std::ios::app) << "holder done\n";
  });
}

// Reserves an approval under its own writer lease, then settles it on request.
void reserve() {
  PrivateStorage storage = childStorage();
  ApprovalFenceStore fences(storage, SystemClock::shared());
  std::string stable = setting("ZARVOPR_STABLE");
  std::string legacy = setting("ZARVOPR_LEGACY");
  std::string writer = storage.approvalWriterLease();
  fences.reserve(stable, legacy, writer);
  say(writer);
  while (nextCommand() == "confirm") {
    fences.finish(stable, legacy, SubmissionLedger::Outcome::confirmed);
    say("finished");
  }
}

void leaseAndExit() { say(childStorage().approvalWriterLease()); }

// Takes its writer lease once told to, and holds it until its input ends.
void leaseOnCue() {
  nextCommand();
  say(childStorage().approvalWriterLease());
  nextCommand();
}

// Writes ZARVOPR_DOCUMENT, padded with ZARVOPR_PADDING spaces, as ZARVOPR_NAME
// once told to.
void writeOnCue() {
  std::string padding = setting("ZARVOPR_PADDING");
  std::string bytes =
      setting("ZARVOPR_DOCUMENT") + std::string(padding.empty() ? 0 : std::stoul(padding), ' ');
  nextCommand();
  childStorage().writePrivateFile(setting("ZARVOPR_NAME"), bytes);
  say("written");
}

// Replaces one file again and again with one of two documents of different sizes.
void rewrite() {
  PrivateStorage storage = childStorage();
  int rounds = std::stoi(setting("ZARVOPR_ROUNDS"));
  say("writing");
  for (int round = 0; round < rounds; ++round) {
    storage.writePrivateFile(
        "doc.json", std::string(round % 2 == 0 ? 70000 : 150000, round % 2 == 0 ? 'a' : 'b'));
  }
}

int runRole(const std::string& role) {
  try {
    if (role == "holdLock") holdLock();
    if (role == "reserve") reserve();
    if (role == "leaseAndExit") leaseAndExit();
    if (role == "leaseOnCue") leaseOnCue();
    if (role == "writeOnCue") writeOnCue();
    if (role == "rewrite") rewrite();
  } catch (const std::exception& error) {
    say(std::string("error ") + error.what());
    return 3;
  }
  return 0;
}

[[maybe_unused]] const bool kDispatched = [] {
  std::string role = setting("ZARVOPR_STORAGE_CHILD");
  if (role.empty()) return false;
  int status = runRole(role);
  std::cout.flush();
  std::_Exit(status);
}();

}  // namespace
}  // namespace zarvopr::testing
