#pragma once

#include <boost/asio/awaitable.hpp>
#include <vector>

#include "wire/ReviewRow.h"

namespace zarvopr {

class GitHubGateway;

// Merges the GitHub deployments of the head commits of up to 25 rows (rows
// without a viewer review first) into those rows, setting `deployments` and
// `deploymentCompleteness`. One "GHZarvoDeployments" request at most. Never
// fails: any transport, envelope or answer fault returns the rows unchanged.
// Only Cancelled passes through.
boost::asio::awaitable<std::vector<ReviewRow>> attachDeployments(const GitHubGateway& gateway,
                                                                 std::vector<ReviewRow> rows);

}  // namespace zarvopr
