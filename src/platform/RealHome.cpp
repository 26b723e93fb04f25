#include "platform/RealHome.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace zarvopr {
namespace {

std::string homeFromDatabase() {
  for (size_t size = 16384; size <= 1048576; size *= 2) {
    std::vector<char> buffer(size);
    passwd entry{};
    passwd* found = nullptr;
    int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE) continue;
    if (error != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
      return {};
    }
    return found->pw_dir;
  }
  return {};
}

std::string homeOfUserName() {
  // Linux has no per-name home lookup other than the database itself; the
  // name's entry is tried in case the uid's entry is missing.
  const char* name = std::getenv("USER");
  if (name == nullptr || *name == '\0') return {};
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwnam_r(name, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr) {
    return {};
  }
  return found->pw_dir;
}

}  // namespace

std::string realHomeDirectory() {
  if (auto home = homeFromDatabase(); !home.empty()) return home;
  if (auto home = homeOfUserName(); !home.empty()) return home;
  const char* home = std::getenv("HOME");
  return home != nullptr ? home : "";
}

}  // namespace zarvopr
