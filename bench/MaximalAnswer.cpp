#include "MaximalAnswer.h"

#include <boost/json.hpp>

namespace zarvopr::bench {
namespace {

namespace json = boost::json;

constexpr const char* kRepositories[] = {"acme/widgets", "acme/gadgets", "acme/docs",
                                         "octo-org/hello-world", "octo-org/api"};

json::object checkRun(size_t node, size_t index, const std::string& summary) {
  const std::string id = "CR_" + std::to_string(node * 100 + index);
  json::object run{
      {"id", id},
      {"name", "test " + std::to_string(index)},
      {"detailsUrl", "https://github.com/acme/w/runs/" + std::to_string(node * 100 + index)},
      {"status", "COMPLETED"},
      {"conclusion", index % 7 == 3 ? "FAILURE" : "SUCCESS"},
      {"summary", summary},
      {"deployment", nullptr},
      {"checkSuite", {{"app", {{"slug", "github-actions"}}}}}};
  if (index == 0) {
    run["name"] = "Cloudflare Pages";
    run["detailsUrl"] = "https://dash.cloudflare.com/abc/pages/view/widgets/" + id;
    run["summary"] = "## Deploying with Cloudflare Pages\n| Preview URL | https://" +
                     revisionOf(node).substr(0, 8) + ".widgets.pages.dev |\n" + summary;
    run["checkSuite"] = {{"app", {{"slug", "cloudflare-workers-and-pages"}}}};
  }
  return run;
}

json::object node(size_t number, size_t contexts, const std::string& summary, bool viewerAuthor,
                  bool withRequest, bool withReviews) {
  const std::string head = revisionOf(number);
  json::array nodes;
  for (size_t index = 0; index < contexts; ++index) {
    nodes.emplace_back(checkRun(number, index, summary));
  }
  json::object rollup{{"state", "FAILURE"},
                      {"contexts", {{"pageInfo", {{"hasNextPage", false}}}, {"nodes", nodes}}}};
  json::object pull{
      {"id", "PR_kwDOAbc" + std::to_string(number)},
      {"number", number},
      {"title", "Make the widget " + std::to_string(number) + " faster"},
      {"author", viewerAuthor ? json::object{{"login", "octocat"}, {"id", "U_viewer"}}
                              : json::object{{"login", "hubot"}, {"id", "U_hubot"}}},
      {"headRefOid", head},
      {"isDraft", false},
      {"state", "OPEN"},
      {"repository", {{"nameWithOwner", kRepositories[number % 5]}, {"isArchived", false}}},
      {"reviewDecision", "REVIEW_REQUIRED"},
      {"createdAt", "2024-03-20T10:00:00Z"},
      {"updatedAt", "2024-03-31T10:00:00Z"}};
  json::object commit{{"oid", head}, {"statusCheckRollup", rollup}};
  pull["commits"] = json::object{{"nodes", json::array{json::object{{"commit", commit}}}}};
  if (withRequest) {
    json::object reviewer{{"__typename", "User"}, {"id", "U_viewer"}};
    json::object event{{"id", "RRE_" + std::to_string(number)},
                       {"createdAt", "2024-03-21T10:00:00Z"},
                       {"requestedReviewer", reviewer}};
    pull["timelineItems"] = json::object{{"nodes", json::array{event}}};
  }
  if (withReviews) {
    json::object review{{"state", "COMMENTED"},
                        {"author", json::object{{"id", "U_viewer"}}},
                        {"commit", json::object{{"oid", head}}},
                        {"submittedAt", "2024-03-25T10:00:00Z"}};
    json::object comment{{"createdAt", "2024-03-26T10:00:00Z"},
                         {"author", json::object{{"__typename", "User"}, {"id", "U_hubot"}}}};
    pull["viewerReviews"] = json::object{{"nodes", json::array{review}}};
    pull["activity"] = json::object{{"nodes", json::array{comment}}};
  }
  return pull;
}

std::string build(const SearchAnswerShape& shape, const std::string& summary) {
  auto search = [&](size_t first, bool author, bool request, bool reviews) {
    json::array nodes;
    for (size_t index = 0; index < shape.nodesPerSearch; ++index) {
      nodes.emplace_back(
          node(first + index, shape.contextsPerNode, summary, author, request, reviews));
    }
    return json::object{{"issueCount", shape.nodesPerSearch},
                        {"pageInfo", {{"hasNextPage", false}}},
                        {"nodes", nodes}};
  };
  const size_t n = shape.nodesPerSearch;
  json::object data{{"requested", search(1, false, true, false)},
                    {"authored", search(n + 1, true, false, false)},
                    {"reviewed", search(2 * n + 1, false, true, true)}};
  return json::serialize(json::object{{"data", data}});
}

}  // namespace

std::string revisionOf(size_t seed) {
  static const char* digits = "0123456789abcdef";
  std::string text(40, 'a');
  size_t value = seed * 2654435761u + 1;
  for (size_t index = 0; index < 16; ++index, value >>= 4) text[39 - index] = digits[value % 16];
  return text;
}

std::string searchAnswer(const SearchAnswerShape& shape) {
  std::string summary = "412 passed, 3 skipped";
  std::string answer = build(shape, summary);
  const size_t contexts = 3 * shape.nodesPerSearch * shape.contextsPerNode;
  if (answer.size() < shape.targetBytes && contexts > 0) {
    // Longer summaries make up the rest, the way real test reports would.
    summary.append((shape.targetBytes - answer.size()) / contexts, '.');
    answer = build(shape, summary);
  }
  return answer;
}

}  // namespace zarvopr::bench
