#include "cli/GitHubHost.h"

namespace zarvopr {
namespace {

constexpr std::string_view kTenancySuffix = ".ghe.com";

}  // namespace

GitHubHost::Kind GitHubHost::kind() const {
  if (name == "github.com") return Kind::publicService;
  if (name == "github.localhost") return Kind::local;
  if (name.size() > kTenancySuffix.size() && name.ends_with(kTenancySuffix)) return Kind::tenancy;
  return Kind::enterprise;
}

std::string GitHubHost::apiOrigin() const {
  switch (kind()) {
    case Kind::publicService:
      return "https://api.github.com";
    case Kind::local:
      return "http://api.github.localhost";
    case Kind::tenancy:
      return "https://api." + name;
    case Kind::enterprise:
      break;
  }
  return "https://" + name + "/api/v3";
}

std::vector<std::string> GitHubHost::tokenVariables() const {
  switch (kind()) {
    case Kind::publicService:
    case Kind::local:
      return {"GH_TOKEN"};
    case Kind::tenancy:
      return {"GH_TOKEN", "GH_ENTERPRISE_TOKEN"};
    case Kind::enterprise:
      break;
  }
  return {"GH_ENTERPRISE_TOKEN"};
}

std::string GitHubHost::graphQLRoute() const {
  auto hostKind = kind();
  return hostKind == Kind::publicService || hostKind == Kind::local ? "/graphql" : "graphql";
}

}  // namespace zarvopr
