#pragma once

#include <cstdint>
#include <string>

#include "wire/PullDetail.h"
#include "wire/RepositoryName.h"

namespace boost::json {
class value;
}

namespace zarvopr {

// One "GHZarvoPull" request: the pull request the client means, the query's
// variables, and the reading of GitHub's answer into a PullDetail. Logins,
// slugs, colours and dates that fail their syntax are left out; a malformed
// commit id fails the whole answer.
class PullDetailQuery {
 public:
  // Throws BrokerFailure(responseInvalid) when the number is not above 0 or
  // the node id is malformed, so that such a request is never sent.
  PullDetailQuery(RepositoryName repository, int64_t number, std::string pullID);

  // {"owner", "name", "number"} of the query.
  boost::json::value variables() const;

  // `data` is the "data" member of the GraphQL answer. Throws BrokerFailure:
  // githubNotFound without repository or pull request, revisionChanged when
  // GitHub answered for another pull request, responseInvalid when the answer
  // is undecodable or breaks a rule the detail depends on.
  PullDetail interpret(const boost::json::value& data) const;

 private:
  RepositoryName repository_;
  int64_t number_;
  std::string pullID_;
};

}  // namespace zarvopr
