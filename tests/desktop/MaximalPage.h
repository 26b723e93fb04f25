#pragma once

#include <cstddef>
#include <string>

namespace zarvopr::desktop::testing {

// The largest inbox page the broker answers, written by the broker's own
// encoder: 20 followed repositories of 500 open pull requests each (10,000
// rows), every head with five check runs and their links, review requested,
// one in ten with a preview deployment. About 15 MiB, like the page of the
// repository-inbox benchmark.
std::string maximalPage(size_t repositories = 20, size_t pullsPerRepository = 500);

}  // namespace zarvopr::desktop::testing
