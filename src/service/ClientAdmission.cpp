#include "service/ClientAdmission.h"

#include <sys/stat.h>

#include <algorithm>

#include "service/SigningRequirement.h"

namespace zarvopr {

namespace {

// The kernel reports the executable with every link resolved.
std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code error;
  auto canonical = std::filesystem::weakly_canonical(path, error);
  return error ? path : canonical;
}

bool satisfies(const BundleInformation::TrustedClient& client, const std::string& requirement) {
  return isValidApplicationIdentifier(client.identifier) && isValidTeamIdentifier(client.team) &&
         signingRequirement(client.identifier, client.team) == requirement;
}

}  // namespace

ClientAdmission::ClientAdmission(const BundleInformation& bundle, uid_t serviceUser,
                                 std::shared_ptr<const ProcessInspector> inspector)
    : requirement_(signingRequirement(bundle.applicationIdentifier, bundle.teamIdentifier)),
      serviceUser_(serviceUser),
      inspector_(std::move(inspector)) {
  for (const auto& client : bundle.trustedClients) {
    if (!satisfies(client, requirement_)) continue;
    Trusted trusted{resolved(client.executable), std::nullopt};
    if (auto status = soundPath(trusted.path)) trusted.atStart = status->file;
    trusted_.push_back(std::move(trusted));
  }
}

std::optional<ClientAdmission::PathStatus> ClientAdmission::soundPath(
    const std::filesystem::path& path) const {
  if (!path.is_absolute()) return std::nullopt;
  PathStatus found;
  std::filesystem::path walked;
  for (auto part = path.begin(); part != path.end(); ++part) {
    walked /= *part;
    auto status = inspector_->status(walked);
    if (!status) return std::nullopt;
    const bool last = std::next(part) == path.end();
    const bool directory = S_ISDIR(status->mode);
    if (last ? !S_ISREG(status->mode) : !directory) return std::nullopt;
    if (status->owner != 0 && status->owner != serviceUser_) return std::nullopt;
    // In a sticky directory only an entry's owner may replace it.
    const bool othersWrite = (status->mode & (S_IWGRP | S_IWOTH)) != 0;
    if (othersWrite && !(directory && (status->mode & S_ISVTX))) return std::nullopt;
    found.rootOnly = found.rootOnly && status->owner == 0;
    found.file = *status;
  }
  return found;
}

std::optional<ProcessInspector::FileStatus> ClientAdmission::trustedFile(
    const Trusted& trusted) const {
  auto now = soundPath(trusted.path);
  if (!now) return std::nullopt;
  if (now->rootOnly || (trusted.atStart && now->file.unchanged(*trusted.atStart))) {
    return now->file;
  }
  return std::nullopt;
}

std::optional<PeerProcess> ClientAdmission::connecting(pid_t pid, uid_t uid) const {
  auto started = inspector_->startTime(pid);
  if (!started) return std::nullopt;
  return PeerProcess{pid, *started, uid};
}

bool ClientAdmission::admits(const PeerProcess& connecting) const {
  if (connecting.uid != serviceUser_) return false;
  auto executable = inspector_->executablePath(connecting.pid);
  if (!executable) return false;
  auto trusted = std::find_if(trusted_.begin(), trusted_.end(),
                              [&](const Trusted& t) { return t.path == *executable; });
  if (trusted == trusted_.end()) return false;
  auto file = trustedFile(*trusted);
  auto running = inspector_->executableStatus(connecting.pid);
  if (!file || !running || !running->sameFile(*file)) return false;
  // Last: had the pid passed to another process meanwhile, what was read
  // above could be that process's.
  auto started = inspector_->startTime(connecting.pid);
  return started && *started == connecting.startTime;
}

}  // namespace zarvopr
