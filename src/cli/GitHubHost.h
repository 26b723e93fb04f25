#pragma once

#include <string>
#include <vector>

namespace zarvopr {

// The GitHub host every gh command names (a service setting, "github.com" by
// default; GitHub Enterprise Server and *.ghe.com hosts work too). gh treats
// the kinds differently: where the API lives and which variable carries the
// token.
struct GitHubHost {
  enum class Kind { publicService, local, tenancy, enterprise };

  std::string name = "github.com";

  Kind kind() const;
  // Origin used only to check that a route forms a valid URL.
  std::string apiOrigin() const;
  // The variables a gh api child reads this host's token from: GH_TOKEN for
  // github.com and github.localhost, GH_ENTERPRISE_TOKEN for Enterprise
  // Server, both for *.ghe.com (releases that know these hosts read
  // GH_TOKEN, older ones treat them as Enterprise Server).
  std::vector<std::string> tokenVariables() const;
  // How `gh api` is given the GraphQL endpoint. "/graphql" is a REST path to
  // gh: right for github.com, whose REST root holds GraphQL too, but on an
  // Enterprise host it lands under /api/v3. gh's own spelling "graphql"
  // reaches the host's GraphQL endpoint.
  std::string graphQLRoute() const;
};

}  // namespace zarvopr
