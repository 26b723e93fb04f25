#include "service/ServiceOptions.h"

#include <algorithm>
#include <stdexcept>

namespace zarvopr {

namespace {

constexpr size_t kMaxHostLength = 253;

// The host reaches gh's command line and the API origin, so only host-name
// characters (and a port) are accepted.
bool isHostName(const std::string& host) {
  return !host.empty() && host.size() <= kMaxHostLength && host.front() != '-' &&
         host.front() != '.' && std::all_of(host.begin(), host.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '-' || c == ':';
         });
}

}  // namespace

ServiceOptions ServiceOptions::parse(const std::vector<std::string>& arguments,
                                     std::filesystem::path defaultInfo) {
  ServiceOptions options;
  options.info = std::move(defaultInfo);
  bool infoSeen = false;
  bool hostSeen = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    if (option != "--info" && option != "--github-host") {
      throw std::invalid_argument("unknown argument " + option);
    }
    if (i + 1 == arguments.size()) throw std::invalid_argument(option + " needs a value");
    bool& seen = option == "--info" ? infoSeen : hostSeen;
    if (seen) throw std::invalid_argument(option + " given twice");
    seen = true;
    const std::string& value = arguments[++i];
    if (option == "--info") {
      if (value.empty()) throw std::invalid_argument("--info needs a file");
      options.info = value;
    } else {
      if (!isHostName(value)) throw std::invalid_argument("--github-host needs a host name");
      options.githubHost = value;
    }
  }
  return options;
}

}  // namespace zarvopr
