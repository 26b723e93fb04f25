#include "service/BusAddress.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace zarvopr {
namespace {

using Socket = BusAddress::Socket;

TEST(BusAddressTest, ReadsTheUnixSocketsOfAnAddressList) {
  struct Case {
    const char* address;
    std::vector<Socket> sockets;
  };
  const Case cases[] = {
      {"unix:path=/run/user/1000/bus", {{"/run/user/1000/bus", false}}},
      {"unix:path=/tmp/bus,guid=0123456789abcdef", {{"/tmp/bus", false}}},
      {"unix:abstract=/tmp/dbus-XyZ,guid=01", {{"/tmp/dbus-XyZ", true}}},
      {"unix:path=/tmp/a%2cb%3bc%25d", {{"/tmp/a,b;c%d", false}}},
      {"tcp:host=localhost,port=1;unix:path=/tmp/second", {{"/tmp/second", false}}},
      {"unix:path=/a;unix:abstract=b", {{"/a", false}, {"b", true}}},
      {"unix:guid=01,path=/after/guid", {{"/after/guid", false}}},
      // Entries that name nothing to connect to are left out.
      {"unix:path=/a,abstract=b", {}},
      {"unix:path=", {}},
      {"unix:path=/bad%zzescape", {}},
      {"unix:path=/cut%2", {}},
      {"unix:dir=/tmp", {}},
      {"unix:path", {}},
      {"", {}},
      {"unixexec:path=/bin/true", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(BusAddress::parse(c.address), c.sockets);
  }
}

// Puts the two variables back as they were.
struct SavedEnvironment {
  std::optional<std::string> address = value("DBUS_SESSION_BUS_ADDRESS");
  std::optional<std::string> runtime = value("XDG_RUNTIME_DIR");

  static std::optional<std::string> value(const char* name) {
    const char* text = std::getenv(name);
    return text ? std::optional<std::string>(text) : std::nullopt;
  }
  static void put(const char* name, const std::optional<std::string>& text) {
    text ? ::setenv(name, text->c_str(), 1) : ::unsetenv(name);
  }
  ~SavedEnvironment() {
    put("DBUS_SESSION_BUS_ADDRESS", address);
    put("XDG_RUNTIME_DIR", runtime);
  }
};

TEST(BusAddressTest, FindsTheSessionBusAsSdBusDoes) {
  SavedEnvironment saved;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/given", 1);
  ::setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(BusAddress::session(), "unix:path=/given");
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_EQ(BusAddress::session(), "unix:path=/run/user/1000/bus");
  ::setenv("XDG_RUNTIME_DIR", "/run/odd,dir", 1);
  const std::vector<Socket> escaped = {{"/run/odd,dir/bus", false}};
  EXPECT_EQ(BusAddress::parse(BusAddress::session()), escaped);
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(BusAddress::session(), "");
}

TEST(BusAddressTest, ConnectsToTheFirstSocketThatListens) {
  std::string folder = (std::filesystem::temp_directory_path() / "zarvopr-address-XXXXXX").string();
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  const std::string path = folder + "/bus";
  int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);

  int fd = BusAddress::connect({{folder + "/nothing", false}, {path, false}});
  EXPECT_GE(fd, 0);
  ::close(fd);
  EXPECT_THROW(BusAddress::connect({{folder + "/nothing", false}}), std::runtime_error);
  EXPECT_THROW(BusAddress::connect({{std::string(200, 'x'), false}}), std::runtime_error);
  EXPECT_THROW(BusAddress::connect({}), std::runtime_error);
  ::close(listener);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace zarvopr
