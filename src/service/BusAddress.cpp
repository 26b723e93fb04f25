#include "service/BusAddress.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>

namespace zarvopr {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Values may escape any byte as %XX.
std::optional<std::string> unescaped(std::string_view value) {
  std::string text;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      text.push_back(value[i]);
      continue;
    }
    if (i + 2 >= value.size()) return std::nullopt;
    int high = hexValue(value[i + 1]);
    int low = hexValue(value[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    text.push_back(char(high * 16 + low));
    i += 2;
  }
  return text;
}

std::optional<BusAddress::Socket> unixSocket(std::string_view entry) {
  constexpr std::string_view kTransport = "unix:";
  if (entry.substr(0, kTransport.size()) != kTransport) return std::nullopt;
  entry.remove_prefix(kTransport.size());
  std::optional<BusAddress::Socket> socket;
  while (!entry.empty()) {
    size_t comma = entry.find(',');
    std::string_view pair = entry.substr(0, comma);
    entry = comma == std::string_view::npos ? std::string_view() : entry.substr(comma + 1);
    size_t equals = pair.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    std::string_view key = pair.substr(0, equals);
    if (key != "path" && key != "abstract") continue;
    auto value = unescaped(pair.substr(equals + 1));
    // Two socket names, or an empty one, name nothing to connect to.
    if (socket || !value || value->empty()) return std::nullopt;
    socket = BusAddress::Socket{std::move(*value), key == "abstract"};
  }
  return socket;
}

}  // namespace

std::vector<BusAddress::Socket> BusAddress::parse(std::string_view address) {
  std::vector<Socket> sockets;
  while (!address.empty()) {
    size_t semicolon = address.find(';');
    if (auto socket = unixSocket(address.substr(0, semicolon))) sockets.push_back(*socket);
    address =
        semicolon == std::string_view::npos ? std::string_view() : address.substr(semicolon + 1);
  }
  return sockets;
}

std::string BusAddress::session() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) return address;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || runtime[0] != '/') return {};
  std::string address = "unix:path=";
  for (const char* c = runtime; *c != '\0'; ++c) {
    if (*c == '%' || *c == ',' || *c == ';' || *c == '=') {
      static constexpr char kHex[] = "0123456789abcdef";
      address += '%';
      address += kHex[static_cast<unsigned char>(*c) >> 4];
      address += kHex[*c & 0xf];
    } else {
      address += *c;
    }
  }
  return address + "/bus";
}

int BusAddress::connect(const std::vector<Socket>& sockets) {
  for (const auto& socket : sockets) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const size_t offset = socket.abstract ? 1 : 0;
    // A path needs its terminating NUL; an abstract name is counted exactly.
    if (socket.name.size() + offset + (socket.abstract ? 0 : 1) > sizeof(address.sun_path)) {
      continue;
    }
    std::memcpy(address.sun_path + offset, socket.name.data(), socket.name.size());
    auto length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + socket.name.size() +
                            (socket.abstract ? 0 : 1));
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) break;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) return fd;
    ::close(fd);
  }
  throw std::runtime_error("cannot connect to the session bus");
}

}  // namespace zarvopr
