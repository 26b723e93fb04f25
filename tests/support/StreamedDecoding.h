#pragma once

// The contexts of search nodes decoded twice, from each node's whole tree and
// from the streamed events, for tests and fuzzing to compare.
#include <boost/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "gateway/CheckContextReader.h"
#include "gateway/ListStreamingParser.h"
#include "gateway/PullMetadata.h"
#include "wire/Failure.h"

namespace zarvopr::testing {

// Per commit, its contexts list when it has one.
using CommitContexts = std::vector<std::optional<std::vector<std::optional<CheckContext>>>>;
// Per node of data.nodes: what it decoded to, or nothing when it was refused.
using NodeOutcomes = std::vector<std::optional<CommitContexts>>;

inline std::optional<CommitContexts> contextsOf(const boost::json::value& node,
                                                StreamedCommitContexts* streamed) {
  GitHubPullMetadata metadata;
  try {
    metadata = decodePullMetadata(node, streamed);
  } catch (const BrokerFailure&) {
    return std::nullopt;
  }
  CommitContexts lists;
  for (const auto& commit : metadata.commits.value_or(std::vector<GitHubPullMetadata::Commit>{})) {
    if (commit.statusCheckRollup && commit.statusCheckRollup->contexts) {
      lists.emplace_back(commit.statusCheckRollup->contexts->nodes);
    } else {
      lists.emplace_back();
    }
  }
  return lists;
}

// From the trees; nothing when `answer` is not JSON or has no such list.
inline std::optional<NodeOutcomes> decodedFromTrees(std::string_view answer) {
  boost::json::error_code error;
  const boost::json::value parsed = boost::json::parse(answer, error);
  if (error || !parsed.is_object()) return std::nullopt;
  const auto* data = parsed.as_object().if_contains("data");
  if (!data || !data->is_object()) return std::nullopt;
  const auto* nodes = data->as_object().if_contains("nodes");
  if (!nodes || !nodes->is_array()) return std::nullopt;
  NodeOutcomes outcomes;
  for (const auto& node : nodes->as_array()) outcomes.push_back(contextsOf(node, nullptr));
  return outcomes;
}

// From the events; nothing when the answer does not parse. The list's last
// beginning counts, as for a repeated key.
inline std::optional<NodeOutcomes> decodedFromStream(std::string_view answer) {
  struct Collector : ListConsumer {
    CheckContextReader reader;
    NodeOutcomes outcomes;
    bool seen = false;
    void listBegins(size_t) override {
      outcomes.clear();
      seen = true;
    }
    void element(size_t, size_t, const boost::json::value& element) override {
      auto streamed = reader.take();
      outcomes.push_back(contextsOf(element, &streamed));
    }
  } collector;
  const StreamedLists lists{
      .paths = {{"data", "nodes"}},
      .innerPath = {"commits", "nodes", "*", "commit", "statusCheckRollup", "contexts", "nodes"},
      .reader = &collector.reader};
  boost::json::value rest;
  try {
    rest = parseStreamingLists(answer, lists, collector);
  } catch (const BrokerFailure&) {
    return std::nullopt;
  }
  const auto* data = rest.is_object() ? rest.as_object().if_contains("data") : nullptr;
  const auto* nodes = data && data->is_object() ? data->as_object().if_contains("nodes") : nullptr;
  if (!nodes || !nodes->is_array() || !collector.seen) return std::nullopt;
  return collector.outcomes;
}

}  // namespace zarvopr::testing
