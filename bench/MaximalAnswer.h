#pragma once

#include <cstddef>
#include <string>

namespace zarvopr::bench {

// The largest search-mode inbox answer the service reads: three searches of
// `nodesPerSearch` open pull requests, each head with `contextsPerNode` check
// runs carrying summaries, grown to about `targetBytes` (under the 4 MiB body
// limit). Every node is sound, so every one becomes a row.
struct SearchAnswerShape {
  size_t nodesPerSearch = 100;
  size_t contextsPerNode = 50;
  size_t targetBytes = 4000000;
};

std::string searchAnswer(const SearchAnswerShape& shape = {});

// A 40-digit commit id derived from `seed`.
std::string revisionOf(size_t seed);

}  // namespace zarvopr::bench
