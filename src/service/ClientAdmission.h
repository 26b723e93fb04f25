#pragma once

#include <sys/types.h>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PeerProcess.h"
#include "service/BundleInformation.h"
#include "service/ProcessInspector.h"

namespace zarvopr {

// Decides, at every call, whether a connection may use the service. Linux has
// no code signatures, so the requirement is enforced with what the bus and
// the kernel can vouch for: the connection was opened by a process of the
// service's own user (the bus's word, learned once per connection); that
// process still runs (the same start time, so not a later process that reused
// its pid); and it runs the file of a trusted client whose identifier and
// team satisfy the requirement, by path and by device and inode.
//
// A trusted file counts only while every directory on its path and the file
// itself belong to root or the service's user and nobody else can write them
// (a directory that others may write must be sticky, as /tmp is). The file
// must be the one found at start (the same inode, unchanged since), unless
// the whole path belongs to root: then only root can have replaced it, as a
// package upgrade does.
//
// What this cannot tell: another process of the same user that holds the
// connection's socket, or that has taken over the client (ptrace,
// LD_PRELOAD). Use only on one thread.
class ClientAdmission {
 public:
  // Throws BrokerFailure(signingRequired) when the bundle's identifier or team
  // breaks its rule.
  ClientAdmission(
      const BundleInformation& bundle, uid_t serviceUser,
      std::shared_ptr<const ProcessInspector> inspector = SystemProcessInspector::shared());

  const std::string& requirement() const { return requirement_; }
  // The process the bus reports for a new connection, with its start time
  // as of now; nullopt when it is already gone.
  std::optional<PeerProcess> connecting(pid_t pid, uid_t uid) const;
  // `connecting` is the process the bus reported for the connection, with the
  // start time read when the broker first heard from it.
  bool admits(const PeerProcess& connecting) const;

 private:
  struct Trusted {
    std::filesystem::path path;  // resolved, as /proc shows it
    std::optional<ProcessInspector::FileStatus> atStart;
  };
  struct PathStatus {
    ProcessInspector::FileStatus file;
    bool rootOnly = true;
  };

  std::optional<PathStatus> soundPath(const std::filesystem::path& path) const;
  std::optional<ProcessInspector::FileStatus> trustedFile(const Trusted& trusted) const;

  std::string requirement_;
  uid_t serviceUser_;
  std::shared_ptr<const ProcessInspector> inspector_;
  std::vector<Trusted> trusted_;
};

}  // namespace zarvopr
