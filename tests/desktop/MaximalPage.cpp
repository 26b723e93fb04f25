#include "MaximalPage.h"

#include <boost/uuid/random_generator.hpp>
#include <cstdio>

#include "wire/InboxPage.h"

namespace zarvopr::desktop::testing {

namespace {

std::string revisionOf(size_t seed) {
  std::string revision(40, '0');
  for (size_t i = 0; i < revision.size(); ++i) {
    revision[i] = "0123456789abcdef"[(seed * 2654435761u + i * 40503u) % 16];
  }
  return revision;
}

PullCheck check(const std::string& repository, size_t run, size_t index) {
  char name[32];
  std::snprintf(name, sizeof name, "test (shard %zu of 5)", index + 1);
  std::string url = "https://github.com/" + repository + "/actions/runs/" + std::to_string(run) +
                    "/job/" + std::to_string(run * 10 + index);
  PullCheck out;
  out.name = name;
  out.status = index == 4 && run % 7 == 0 ? BuildStatus::failure : BuildStatus::success;
  out.url = url;
  out.contextID = "CR_kwDOBench" + std::to_string(run) + "_" + std::to_string(index);
  out.links = std::vector<CheckDestination>{
      {url, CheckLinkRole::details, CheckLinkProvenance::checkDetails, std::nullopt}};
  return out;
}

}  // namespace

std::string maximalPage(size_t repositories, size_t pullsPerRepository) {
  boost::uuids::random_generator ids;
  InboxPage page;
  page.account = "octocat";
  page.accountID = "MDQ6VXNlcjU4MzIzMQ==";
  page.fetchedAt = Date::fromUnixSeconds(1766000000);
  for (size_t r = 0; r < repositories; ++r) {
    std::string repository = "octo-org/service-" + std::to_string(r + 1);
    page.repositories.push_back(repository);
    for (size_t n = pullsPerRepository; n > 0; --n) {
      size_t seed = r * 1000 + n;
      ReviewRow row;
      row.id = ids();
      row.repository = repository;
      row.number = static_cast<int64_t>(n);
      row.title = "Change " + std::to_string(n) + ": retry idempotent requests with back-off";
      row.author = n % 3 ? "monalisa" : "hubot";
      row.authorID = n % 3 ? "MDQ6VXNlcjE=" : "MDQ6VXNlcjI=";
      row.accountID = page.accountID;
      row.pullID = "PR_kwDOBench" + std::to_string(seed);
      row.revision = revisionOf(seed);
      row.requested = true;
      for (size_t c = 0; c < 5; ++c) row.checks.push_back(check(repository, seed, c));
      row.buildStatus = seed % 7 == 0 ? BuildStatus::failure : BuildStatus::success;
      row.checksCompleteness = CheckCompleteness::complete;
      if (n % 10 == 0) {
        DeploymentItem preview;
        preview.source = DeploymentSource::statusContext;
        preview.sourceID = "SC_kwDOBench" + std::to_string(seed);
        preview.revision = row.revision;
        preview.checkName = "Preview deployment";
        preview.recognitionEvidence = DeploymentRecognitionEvidence::nameHeuristic;
        preview.destinations.push_back(
            {"https://service-" + std::to_string(r + 1) + "-git-change-" + std::to_string(n) +
                 "-octo-org.vercel.app",
             CheckLinkRole::preview, CheckLinkProvenance::statusTarget, std::nullopt});
        row.deployments = std::vector<DeploymentItem>{std::move(preview)};
      }
      row.reviewRequestID = "RRE_kwDOBench" + std::to_string(seed);
      row.createdAt = Date::fromUnixSeconds(1765000000.0 + static_cast<double>(seed));
      row.updatedAt = Date::fromUnixSeconds(1765900000.0 + static_cast<double>(seed));
      page.rows.push_back(std::move(row));
    }
  }
  return toJsonText(page);
}

}  // namespace zarvopr::desktop::testing
