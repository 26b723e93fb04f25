#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace boost::json {
class value;
}

namespace zarvopr {

// REST user record.
struct GitHubPerson {
  std::string login;
  std::optional<std::string> node_id;

  bool operator==(const GitHubPerson&) const = default;
};

// REST pull-request record; only these members are read.
struct GitHubPull {
  struct Commit {
    std::string sha;
    bool operator==(const Commit&) const = default;
  };

  int64_t number = 0;
  std::string title;
  GitHubPerson user;
  Commit head;
  std::string state;
  std::optional<bool> draft;
  std::optional<std::vector<GitHubPerson>> requested_reviewers;
  std::optional<std::string> node_id;
  std::optional<std::string> created_at;

  bool operator==(const GitHubPull&) const = default;
};

// Strict decoding: a missing required member or a wrong type throws
// BrokerFailure(responseInvalid).
GitHubPerson decodeGitHubPerson(const boost::json::value& value);
GitHubPull decodeGitHubPull(const boost::json::value& value);

}  // namespace zarvopr
