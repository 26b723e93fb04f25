#include "service/ServiceOptions.h"

#include <algorithm>
#include <stdexcept>

#include "wire/Text.h"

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

std::string checkedHost(const std::string& host, std::string_view source) {
  if (!isHostName(host)) throw std::invalid_argument(std::string(source) + " needs a host name");
  return text::asciiLowercase(host);
}

}  // namespace

ServiceOptions ServiceOptions::parse(const std::vector<std::string>& arguments,
                                     std::filesystem::path defaultInfo,
                                     std::optional<std::string> hostFromEnvironment) {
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
      options.githubHost = checkedHost(value, option);
    }
  }
  // An empty value reads as unset, as in a unit's "Environment=NAME=".
  if (!hostSeen && hostFromEnvironment && !hostFromEnvironment->empty()) {
    options.githubHost = checkedHost(*hostFromEnvironment, kHostVariable);
  }
  return options;
}

}  // namespace zarvopr
