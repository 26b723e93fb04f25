#include "platform/RealHome.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>

namespace zarvopr {
namespace {

// A user database and environment for one case: an entry is found only with a
// buffer of at least `needs` bytes (ERANGE below that), as glibc does for
// large entries.
struct World {
  std::optional<std::string> homeOfUser;
  size_t userNeeds = 0;
  std::map<std::string, std::string> homeOfName;
  size_t nameNeeds = 0;
  std::map<std::string, std::string> environment;
};

int answer(const std::optional<std::string>& home, size_t needs, passwd* entry, char* buffer,
           size_t size, passwd** found) {
  *found = nullptr;
  if (!home) return 0;
  if (size < needs) return ERANGE;
  std::memcpy(buffer, home->c_str(), home->size() + 1);
  entry->pw_dir = buffer;
  *found = entry;
  return 0;
}

HomeSources sourcesOf(const World& world) {
  HomeSources sources;
  sources.uid = 1000;
  sources.entryOfUser = [&world](uid_t uid, passwd* entry, char* buffer, size_t size,
                                 passwd** found) {
    EXPECT_EQ(uid, 1000u);
    return answer(world.homeOfUser, world.userNeeds, entry, buffer, size, found);
  };
  sources.entryOfName = [&world](const char* name, passwd* entry, char* buffer, size_t size,
                                 passwd** found) {
    auto home = world.homeOfName.find(name);
    std::optional<std::string> known;
    if (home != world.homeOfName.end()) known = home->second;
    return answer(known, world.nameNeeds, entry, buffer, size, found);
  };
  sources.variable = [&world](const char* name) -> const char* {
    auto value = world.environment.find(name);
    return value == world.environment.end() ? nullptr : value->second.c_str();
  };
  return sources;
}

TEST(RealHome, TheFirstAbsoluteHomeOfTheDatabaseThenTheEnvironment) {
  const std::map<std::string, std::string> ann = {{"USER", "ann"}, {"HOME", "/env/ann"}};
  struct Case {
    const char* name;
    World world;
    std::string home;
  } cases[] = {
      {"the uid's entry", {"/home/ann", 0, {{"ann", "/byname"}}, 0, ann}, "/home/ann"},
      {"a large entry", {"/home/ann", 600000, {}, 0, ann}, "/home/ann"},
      {"an entry too large for 1 MiB", {"/home/ann", 2000000, {}, 0, ann}, "/env/ann"},
      {"no uid entry", {std::nullopt, 0, {{"ann", "/byname"}}, 0, ann}, "/byname"},
      {"a large name entry", {std::nullopt, 0, {{"ann", "/byname"}}, 100000, ann}, "/byname"},
      {"a relative uid entry", {"home/ann", 0, {{"ann", "/byname"}}, 0, ann}, "/byname"},
      {"only the environment", {std::nullopt, 0, {}, 0, ann}, "/env/ann"},
      {"a relative environment", {std::nullopt, 0, {}, 0, {{"HOME", "ann"}}}, ""},
      {"an empty environment", {"", 0, {}, 0, {{"USER", ""}, {"HOME", ""}}}, ""},
      {"nothing at all", {}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(realHomeDirectory(sourcesOf(c.world)), c.home) << c.name;
  }
}

}  // namespace
}  // namespace zarvopr
