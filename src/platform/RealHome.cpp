#include "platform/RealHome.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace zarvopr {
namespace {

constexpr size_t kFirstBuffer = 16384;
constexpr size_t kLastBuffer = 1048576;

bool isAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

template <typename Lookup>
std::string homeOfEntry(const Lookup& lookup) {
  for (size_t size = kFirstBuffer; size <= kLastBuffer; size *= 2) {
    std::vector<char> buffer(size);
    passwd entry{};
    passwd* found = nullptr;
    int error = lookup(&entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE) continue;
    if (error != 0 || found == nullptr || !isAbsolute(found->pw_dir)) return {};
    return found->pw_dir;
  }
  return {};
}

}  // namespace

HomeSources HomeSources::system() { return {::getuid(), ::getpwuid_r, ::getpwnam_r, ::getenv}; }

std::string realHomeDirectory(const HomeSources& sources) {
  auto home = homeOfEntry([&](passwd* entry, char* buffer, size_t size, passwd** found) {
    return sources.entryOfUser(sources.uid, entry, buffer, size, found);
  });
  if (!home.empty()) return home;
  // Linux has no per-name home lookup other than the database itself; the
  // name's entry is tried in case the uid's entry is missing.
  const char* name = sources.variable("USER");
  if (name != nullptr && *name != '\0') {
    home = homeOfEntry([&](passwd* entry, char* buffer, size_t size, passwd** found) {
      return sources.entryOfName(name, entry, buffer, size, found);
    });
    if (!home.empty()) return home;
  }
  const char* variable = sources.variable("HOME");
  return isAbsolute(variable) ? variable : "";
}

}  // namespace zarvopr
