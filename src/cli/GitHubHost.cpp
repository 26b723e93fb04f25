#include "cli/GitHubHost.h"

namespace zarvopr {
namespace {

bool isPublicOrLocal(const std::string& name) {
  return name == "github.com" || name == "github.localhost";
}

}  // namespace

std::string GitHubHost::apiOrigin() const {
  if (name == "github.com") return "https://api.github.com";
  if (name == "github.localhost") return "http://api.github.localhost";
  return "https://" + name + "/api/v3";
}

std::string GitHubHost::tokenVariable() const {
  return isPublicOrLocal(name) ? "GH_TOKEN" : "GH_ENTERPRISE_TOKEN";
}

}  // namespace zarvopr
