#include <gtest/gtest.h>

#include "SessionFixture.h"
#include "wire/FailureRecords.h"

namespace zarvopr::testing {
namespace {

class SessionRepositoriesTest : public SessionTest {
 protected:
  SessionRepositoriesTest() {
    github_.pulls.push_back(FakeGitHub::Pull{.repository = "octo-org/web", .nodeID = "PR_web"});
    github_.install(*gh_);
    storage().saveRepositories({RepositoryName::canonical("octo-org/web")});
  }

  std::vector<std::string> followed() const {
    std::vector<std::string> names;
    for (const auto& name : storage().loadRepositories()) names.push_back(name.value());
    return names;
  }
};

TEST_F(SessionRepositoriesTest, SavesTheNormalisedListOnceEveryRepositoryIsProved) {
  loadPage();
  auto epoch = session().snapshotEpoch();

  run(session().setRepositories({"Octo-Org/API", " octo-org/api", "octo-org/web"}, std::nullopt,
                                std::nullopt));

  EXPECT_EQ(followed(), (std::vector<std::string>{"octo-org/api", "octo-org/web"}));
  EXPECT_NE(session().snapshotEpoch(), epoch);
  EXPECT_TRUE(session().tickets().empty());
  EXPECT_EQ(session().earliestRefresh(), Date::distantPast());
  EXPECT_EQ(gh_->count("GET", "/repos/octo-org/api"), 1u);
  EXPECT_EQ(gh_->count("GET", "/repos/octo-org/api/pulls"), 1u);
}

TEST_F(SessionRepositoriesTest, AnEmptyListClearsTheFollowedSet) {
  run(session().setRepositories({}, std::nullopt, std::nullopt));
  EXPECT_TRUE(followed().empty());
}

TEST_F(SessionRepositoriesTest, RefusedListsLeaveTheStoredOneAlone) {
  std::vector<std::string> tooMany;
  for (int i = 0; i < 21; ++i) tooMany.push_back("octo-org/repo" + std::to_string(i));
  struct Case {
    const char* name;
    std::vector<std::string> list;
  };
  const Case cases[] = {{"21 entries", tooMany},
                        {"three parts", {"octo-org/api/extra"}},
                        {"dot name", {"octo-org/.."}}};
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    EXPECT_EQ(failure(session().setRepositories(each.list, std::nullopt, std::nullopt)),
              BrokerIssue::repositoryInput);
    EXPECT_EQ(followed(), std::vector<std::string>{"octo-org/web"});
  }
  EXPECT_TRUE(gh_->requests().empty());
}

TEST_F(SessionRepositoriesTest, AFailedProofNamesTheRepositoryAndTheCheck) {
  struct Case {
    const char* name;
    std::function<void()> breakIt;
    ConnectionFailure expected;
  };
  const Case cases[] = {
      {"reported under another name",
       [this] {
         github_.fullNames["octo-org/api"] = "octo-org/api-renamed";
         github_.install(*gh_);
       },
       {BrokerIssue::responseInvalid, kLogin, "octo-org/api",
        ConnectionFailure::Check::repositoryMetadata}},
      {"metadata not found",
       [this] {
         gh_->on("GET", "/repos/octo-org/api",
                 FakeGH::Reply::text(404, R"({"message":"Not Found"})"));
       },
       {BrokerIssue::githubNotFound, kLogin, "octo-org/api",
        ConnectionFailure::Check::repositoryMetadata}},
      {"metadata without a name",
       [this] { gh_->on("GET", "/repos/octo-org/api", FakeGH::Reply::text(200, "[1]")); },
       {BrokerIssue::responseInvalid, kLogin, "octo-org/api",
        ConnectionFailure::Check::repositoryMetadata}},
      {"pull requests unreadable",
       [this] {
         gh_->on(
             "GET", "/repos/octo-org/api/pulls",
             FakeGH::Reply::text(403, R"({"message":"Resource not accessible by integration"})"));
       },
       {BrokerIssue::githubPATRestricted, kLogin, "octo-org/api",
        ConnectionFailure::Check::pullRequests}},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    github_.fullNames.clear();
    github_.install(*gh_);
    each.breakIt();
    auto call = start(
        session().setRepositories({"octo-org/web", "octo-org/api"}, std::nullopt, std::nullopt));
    finish(call);
    EXPECT_EQ(thrown<ConnectionFailure>(call->error), each.expected);
    EXPECT_EQ(followed(), std::vector<std::string>{"octo-org/web"});
  }
}

TEST_F(SessionRepositoriesTest, TheFollowedListDecidesWhichRowsLoad) {
  run(session().setRepositories({"octo-org/web"}, std::nullopt, std::nullopt));

  auto page = loadPage();

  EXPECT_EQ(page.repositories, std::vector<std::string>{"octo-org/web"});
}

TEST_F(SessionRepositoriesTest, ARepositoryLoadReportsEachRepositoryItHasRead) {
  using Step = std::pair<size_t, size_t>;
  struct Case {
    std::vector<std::string> followed;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {{"octo-org/api", "octo-org/web"}, {{0, 2}, {1, 2}, {2, 2}}},
      {{}, {}},  // one search: nothing to count
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.followed.size());
    clock_->advance(3600);
    run(session().setRepositories(each.followed, std::nullopt, std::nullopt));
    std::vector<Step> steps;
    auto page = run(
        session().loadInbox(std::nullopt, std::nullopt, false, 0,
                            [&](size_t done, size_t total) { steps.emplace_back(done, total); }));
    EXPECT_EQ(steps, each.steps);
    EXPECT_EQ(page.repositories, each.followed);
  }
}

}  // namespace
}  // namespace zarvopr::testing
