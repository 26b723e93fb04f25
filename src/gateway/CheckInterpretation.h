#pragma once

#include <string_view>
#include <vector>

#include "gateway/CheckContextIdentity.h"
#include "gateway/PullMetadata.h"
#include "wire/ReviewRow.h"

namespace zarvopr {

// The checks of a row's head commit and the deployments recognised in them.
struct CheckInterpretation {
  std::vector<PullCheck> checks;            // by name, then identity
  std::vector<DeploymentItem> deployments;  // in selection order
};

// Nothing when the metadata's commit is not `head`. Throws
// BrokerFailure(responseInvalid) for 2+ head commits or more than 50 contexts.
CheckInterpretation interpretChecks(const GitHubPullMetadata& metadata, std::string_view head);

// The state of one selected context (unknown when ambiguous).
BuildStatus checkState(const CheckContextIdentity::Selected& selected);

}  // namespace zarvopr
