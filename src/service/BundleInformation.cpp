#include "service/BundleInformation.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <fstream>
#include <iterator>

#include "wire/Failure.h"

namespace zarvopr {

namespace {

// Far above any real bundle file; keeps a wrong path from being read whole.
constexpr std::streamsize kMaxFileBytes = 1 << 20;

std::string stringMember(const boost::json::object& object, std::string_view key) {
  const boost::json::value* value = object.if_contains(key);
  if (value == nullptr || !value->is_string()) return {};
  return std::string(value->get_string());
}

BundleInformation::TrustedClient trustedClient(const boost::json::value& entry) {
  if (!entry.is_object()) fail(BrokerIssue::signingRequired);
  const auto& object = entry.get_object();
  BundleInformation::TrustedClient client{stringMember(object, "executable"),
                                          stringMember(object, "identifier"),
                                          stringMember(object, "team")};
  if (!client.executable.is_absolute()) fail(BrokerIssue::signingRequired);
  return client;
}

}  // namespace

BundleInformation BundleInformation::parse(std::string_view text) {
  boost::system::error_code error;
  boost::json::value document = boost::json::parse(text, error);
  if (error || !document.is_object()) fail(BrokerIssue::signingRequired);
  const auto& object = document.get_object();
  BundleInformation info;
  info.applicationIdentifier = stringMember(object, "GHZarvoApplicationIdentifier");
  info.teamIdentifier = stringMember(object, "GHZarvoTeamIdentifier");
  if (const auto* clients = object.if_contains("GHZarvoTrustedClients")) {
    if (!clients->is_array()) fail(BrokerIssue::signingRequired);
    for (const auto& entry : clients->get_array()) {
      info.trustedClients.push_back(trustedClient(entry));
    }
  }
  return info;
}

BundleInformation BundleInformation::load(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream) fail(BrokerIssue::signingRequired);
  std::string text;
  text.resize(kMaxFileBytes + 1);
  stream.read(text.data(), kMaxFileBytes + 1);
  if (stream.bad() || stream.gcount() > kMaxFileBytes) fail(BrokerIssue::signingRequired);
  text.resize(static_cast<size_t>(stream.gcount()));
  return parse(text);
}

}  // namespace zarvopr
