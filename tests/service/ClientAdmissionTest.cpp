#include "service/ClientAdmission.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>
#include <string>

namespace zarvopr {
namespace {

constexpr uid_t kUser = 1000;
constexpr uid_t kOther = 1001;
constexpr pid_t kPid = 77;
constexpr uint64_t kStarted = 5550;
const std::string kClient = "/opt/z/bin/zarvopr";

// A made-up system: files by path, and processes with what they run.
class FakeSystem : public ProcessInspector {
 public:
  struct Process {
    uint64_t started = 0;
    std::string executable;
    FileStatus running;
  };

  std::map<std::string, FileStatus> files;
  std::map<pid_t, Process> processes;

  std::optional<uint64_t> startTime(pid_t pid) const override {
    auto found = processes.find(pid);
    if (found == processes.end()) return std::nullopt;
    return found->second.started;
  }
  std::optional<std::filesystem::path> executablePath(pid_t pid) const override {
    auto found = processes.find(pid);
    if (found == processes.end()) return std::nullopt;
    return std::filesystem::path(found->second.executable);
  }
  std::optional<FileStatus> executableStatus(pid_t pid) const override {
    auto found = processes.find(pid);
    if (found == processes.end()) return std::nullopt;
    return found->second.running;
  }
  std::optional<FileStatus> status(const std::filesystem::path& path) const override {
    auto found = files.find(path.string());
    if (found == files.end()) return std::nullopt;
    return found->second;
  }

  FileStatus& file(const std::string& path) { return files.at(path); }
  // The trusted client replaced by another file (a new inode) that the
  // process runs.
  void replaceClient() {
    file(kClient).inode = 4300;
    processes.at(kPid).running = file(kClient);
  }
  void ownPathBy(uid_t owner) {
    for (const char* path : {"/opt/z", "/opt/z/bin", "/opt/z/bin/zarvopr"})
      file(path).owner = owner;
  }
};

ProcessInspector::FileStatus entry(ino_t inode, uid_t owner, mode_t mode) {
  return {1, inode, owner, mode, 100, 0};
}

// The client installed under a folder of the user's, running as pid kPid.
std::shared_ptr<FakeSystem> installedSystem() {
  auto system = std::make_shared<FakeSystem>();
  system->files = {
      {"/", entry(2, 0, S_IFDIR | 0755)},          {"/opt", entry(3, 0, S_IFDIR | 0755)},
      {"/opt/z", entry(4, kUser, S_IFDIR | 0755)}, {"/opt/z/bin", entry(5, kUser, S_IFDIR | 0755)},
      {kClient, entry(42, kUser, S_IFREG | 0755)},
  };
  system->processes[kPid] = {kStarted, kClient, system->files.at(kClient)};
  return system;
}

BundleInformation bundle() {
  return {"org.zarvopr.Client",
          "ZARVOPR000",
          {{kClient, "org.zarvopr.Client", "ZARVOPR000"},
           {"/opt/z/bin/other-team", "org.zarvopr.Client", "OTHERTEAM0"},
           {"/opt/z/bin/other-app", "org.zarvopr.Other", "ZARVOPR000"}}};
}

TEST(ClientAdmissionTest, AdmitsTheTrustedFileOfTheConnectingProcessOnly) {
  using Change = std::function<void(FakeSystem&)>;
  const Change nothing = [](FakeSystem&) {};
  struct Case {
    const char* name;
    Change atStart;  // the system the broker starts on
    Change later;    // what happens before the call
    PeerProcess connecting;
    bool admitted;
  };
  const PeerProcess client{kPid, kStarted, kUser};
  const Case cases[] = {
      {"the trusted client", nothing, nothing, client, true},
      {"another user", nothing, nothing, {kPid, kStarted, kOther}, false},
      {"root as a client of a user's broker", nothing, nothing, {kPid, kStarted, 0}, false},
      {"the pid now another process's", nothing,
       [](FakeSystem& s) { s.processes.at(kPid).started = kStarted + 1; }, client, false},
      {"the process gone", nothing, [](FakeSystem& s) { s.processes.clear(); }, client, false},
      {"an untrusted executable", nothing,
       [](FakeSystem& s) { s.processes.at(kPid).executable = "/usr/bin/python3"; }, client, false},
      {"the trusted file deleted under it", nothing,
       [](FakeSystem& s) { s.processes.at(kPid).executable = kClient + " (deleted)"; }, client,
       false},
      {"the trusted file replaced", nothing, [](FakeSystem& s) { s.replaceClient(); }, client,
       false},
      {"the trusted file replaced, the process on the old one", nothing,
       [](FakeSystem& s) { s.file(kClient).inode = 4300; }, client, false},
      {"the trusted file overwritten in place", nothing,
       [](FakeSystem& s) {
         s.file(kClient).changedSeconds = 200;
         s.processes.at(kPid).running = s.file(kClient);
       },
       client, false},
      {"a root-owned path replaced, as an upgrade does", [](FakeSystem& s) { s.ownPathBy(0); },
       [](FakeSystem& s) { s.replaceClient(); }, client, true},
      {"a folder on the path anyone may write", nothing,
       [](FakeSystem& s) { s.file("/opt/z").mode = S_IFDIR | 0777; }, client, false},
      {"a folder on the path its group may write", nothing,
       [](FakeSystem& s) { s.file("/opt").mode = S_IFDIR | 0775; }, client, false},
      {"a sticky folder anyone may write", nothing,
       [](FakeSystem& s) { s.file("/opt").mode = S_IFDIR | 01777; }, client, true},
      {"a trusted file its group may write", nothing,
       [](FakeSystem& s) {
         s.file(kClient).mode = S_IFREG | 0775;
         s.processes.at(kPid).running = s.file(kClient);
       },
       client, false},
      {"a folder on the path owned by another user", nothing,
       [](FakeSystem& s) { s.file("/opt/z/bin").owner = kOther; }, client, false},
      {"a trusted file owned by another user",
       [](FakeSystem& s) { s.file(kClient).owner = kOther; }, nothing, client, false},
      {"a link on the path", nothing, [](FakeSystem& s) { s.file("/opt/z").mode = S_IFLNK | 0777; },
       client, false},
      {"a user's client that appeared after start", [](FakeSystem& s) { s.files.erase(kClient); },
       [](FakeSystem& s) { s.files[kClient] = s.processes.at(kPid).running; }, client, false},
      {"a root-owned client that appeared after start",
       [](FakeSystem& s) {
         s.ownPathBy(0);
         s.files.erase(kClient);
       },
       [](FakeSystem& s) {
         s.files[kClient] = entry(42, 0, S_IFREG | 0755);
         s.processes.at(kPid).running = s.files[kClient];
       },
       client, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto system = installedSystem();
    c.atStart(*system);
    ClientAdmission admission(bundle(), kUser, system);
    c.later(*system);
    EXPECT_EQ(admission.admits(c.connecting), c.admitted);
  }
}

TEST(ClientAdmissionTest, TrustsOnlyClientsThatSatisfyTheRequirement) {
  auto system = installedSystem();
  for (const char* other : {"/opt/z/bin/other-team", "/opt/z/bin/other-app"}) {
    system->files[other] = entry(50, kUser, S_IFREG | 0755);
  }
  ClientAdmission admission(bundle(), kUser, system);
  for (const char* other : {"/opt/z/bin/other-team", "/opt/z/bin/other-app"}) {
    SCOPED_TRACE(other);
    system->processes[kPid] = {kStarted, other, system->files.at(other)};
    EXPECT_FALSE(admission.admits({kPid, kStarted, kUser}));
  }
}

TEST(ClientAdmissionTest, LearnsTheConnectingProcessesStartTime) {
  auto system = installedSystem();
  ClientAdmission admission(bundle(), kUser, system);
  auto process = admission.connecting(kPid, kUser);
  ASSERT_TRUE(process.has_value());
  EXPECT_EQ(process->startTime, kStarted);
  EXPECT_EQ(admission.connecting(kPid + 1, kUser), std::nullopt);
}

}  // namespace
}  // namespace zarvopr
