#include "SessionFixture.h"

#include <stdlib.h>

#include <boost/asio/post.hpp>
#include <boost/json.hpp>
#include <chrono>

#include "cli/CLIRequestFailure.h"
#include "wire/Failure.h"
#include "wire/Json.h"
#include "wire/Text.h"

namespace zarvopr::testing {
namespace js = boost::json;

namespace {

std::string reviewState(std::string_view event) {
  if (event == "APPROVE") return "APPROVED";
  if (event == "REQUEST_CHANGES") return "CHANGES_REQUESTED";
  return "COMMENTED";
}

js::object search(js::array nodes) {
  int64_t count = static_cast<int64_t>(nodes.size());
  return {
      {"issueCount", count}, {"pageInfo", {{"hasNextPage", false}}}, {"nodes", std::move(nodes)}};
}

bool firstPage(const FakeGH::Request& request) {
  return request.route.find("page=") == std::string::npos ||
         request.route.find("page=1") != std::string::npos;
}

}  // namespace

// --- FakeGitHub ---

std::string FakeGitHub::key(const std::string& repository, int64_t number) {
  return repository + "#" + std::to_string(number);
}

js::value FakeGitHub::searchNode(const Pull& pull) const {
  return {
      {"id", pull.nodeID},
      {"number", pull.number},
      {"title", pull.title},
      {"author", {{"login", pull.author}, {"id", pull.authorID}}},
      {"headRefOid", pull.head},
      {"isDraft", pull.draft},
      {"state", "OPEN"},
      {"repository", {{"nameWithOwner", pull.repository}, {"isArchived", false}}},
      {"reviewDecision", nullptr},
      {"createdAt", "2026-12-01T10:00:00Z"},
      {"updatedAt", "2026-12-02T10:00:00Z"},
      {"commits",
       {{"nodes", js::array{{{"commit", {{"oid", pull.head}, {"statusCheckRollup", nullptr}}}}}}}},
      {"timelineItems", {{"nodes", js::array()}}}};
}

js::value FakeGitHub::restPull(const Pull& pull) const {
  return {{"number", pull.number},
          {"title", pull.title},
          {"user", {{"login", pull.author}, {"node_id", pull.authorID}}},
          {"head", {{"sha", pull.head}}},
          {"state", "open"},
          {"draft", pull.draft},
          {"requested_reviewers", js::array()},
          {"node_id", pull.nodeID},
          {"created_at", "2026-12-01T10:00:00Z"}};
}

void FakeGitHub::install(FakeGH& gh) {
  gh.on("GET", "/user", [this](const FakeGH::Request& request) {
    auto found = users.find(text::asciiLowercase(request.account));
    if (request.account.empty() || found == users.end()) {
      return FakeGH::Reply::text(401, R"({"message":"Bad credentials"})");
    }
    return FakeGH::Reply::json({{"login", found->second.login}, {"node_id", found->second.id}});
  });
  gh.onGraphQL("GHZarvoInbox", [this](const FakeGH::Request&) {
    js::array nodes;
    for (const auto& pull : pulls) nodes.push_back(searchNode(pull));
    js::object data{{"requested", search(std::move(nodes))},
                    {"authored", search({})},
                    {"reviewed", search({})}};
    return FakeGH::Reply::json({{"data", std::move(data)}});
  });
  gh.onGraphQL("GHZarvoPullMetadata", [this](const FakeGH::Request& request) {
    js::array nodes;
    auto variables = request.variables();
    for (const auto& id : variables.at("ids").as_array()) {
      for (const auto& pull : pulls) {
        if (pull.nodeID == id.as_string()) nodes.push_back(searchNode(pull));
      }
    }
    return FakeGH::Reply::json({{"data", {{"nodes", std::move(nodes)}}}});
  });
  std::map<std::string, bool> repositories;
  for (const auto& pull : pulls) repositories[pull.repository] = true;
  for (const auto& [repository, name] : fullNames) repositories[repository] = true;
  for (const auto& [repository, unused] : repositories) {
    auto prefix = "/repos/" + repository;
    gh.on("GET", prefix, [this, repository](const FakeGH::Request&) {
      auto found = fullNames.find(repository);
      return FakeGH::Reply::json(
          {{"full_name", found == fullNames.end() ? repository : found->second}});
    });
    gh.on("GET", prefix + "/pulls", [this, repository](const FakeGH::Request& request) {
      js::array list;
      for (const auto& pull : pulls) {
        if (pull.repository == repository && firstPage(request)) list.push_back(restPull(pull));
      }
      return FakeGH::Reply::json(list);
    });
  }
  for (size_t index = 0; index < pulls.size(); ++index) {
    const auto& pull = pulls[index];
    auto prefix = "/repos/" + pull.repository;
    auto number = std::to_string(pull.number);
    gh.on("GET", prefix + "/pulls/" + number, [this, index](const FakeGH::Request&) {
      return FakeGH::Reply::json(restPull(pulls[index]));
    });
    gh.on("GET", prefix + "/pulls/" + number + "/reviews",
          [this, index](const FakeGH::Request& request) {
            js::array list;
            if (!firstPage(request)) return FakeGH::Reply::json(list);
            for (const auto& review : reviews[key(pulls[index].repository, pulls[index].number)]) {
              list.push_back({{"user", {{"login", review.login}, {"node_id", review.userID}}},
                              {"state", review.state},
                              {"commit_id", review.commit},
                              {"submitted_at", "2026-12-03T10:00:00Z"}});
            }
            return FakeGH::Reply::json(list);
          });
    gh.on("POST", prefix + "/pulls/" + number + "/reviews",
          [this, index](const FakeGH::Request& request) {
            auto body = request.json().as_object();
            auto found = users.find(text::asciiLowercase(request.account));
            Review review{found->second.id, found->second.login,
                          reviewState(body.at("event").as_string()),
                          std::string(body.at("commit_id").as_string())};
            reviews[key(pulls[index].repository, pulls[index].number)].push_back(review);
            return FakeGH::Reply::json(
                {{"user", {{"login", review.login}, {"node_id", review.userID}}},
                 {"state", review.state},
                 {"commit_id", review.commit},
                 {"submitted_at", "2026-12-03T10:00:00Z"}},
                200);
          });
    gh.on("POST", prefix + "/issues/" + number + "/comments",
          [this](const FakeGH::Request& request) {
            auto found = users.find(text::asciiLowercase(request.account));
            return FakeGH::Reply::json(
                {{"id", 1},
                 {"user", {{"login", found->second.login}, {"node_id", found->second.id}}}},
                201);
          });
    gh.on("GET", "/repos/" + pull.repository + "/issues/" + number + "/timeline",
          FakeGH::Reply::json(js::array()));
  }
}

// --- SessionTest ---

SessionTest::SessionTest() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "zarvopr-session-XXXXXX").string();
  directory_ = ::mkdtemp(pattern.data());
  std::filesystem::create_directories(directory_ / "home");

  github_.users = {{"octo-cat", {kLogin, kAccountID}}, {"hubber", {"hubber", kHubberID}}};
  github_.pulls = {FakeGitHub::Pull{}};
  github_.install(*gh_);
  gh_->setAccounts(GitHubAccountChoices{std::string(kBackend), {kLogin, "hubber"}, kLogin});

  ReviewSession::Components components{io_.get_executor(),
                                       pool_.get_executor(),
                                       storage(),
                                       gh_,
                                       nullptr,
                                       authorization_,
                                       clock_,
                                       10.0};
  session_ = std::make_unique<ReviewSession>(std::move(components));
}

SessionTest::~SessionTest() {
  // Let every task still in flight end before the session goes away.
  io_.restart();
  io_.poll();
  session_.reset();
  pool_.join();
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

PrivateStorage SessionTest::storage() const {
  return PrivateStorage(directory_ / "home", "org.zarvopr.test", directory_ / "root");
}

void SessionTest::runUntil(const std::function<bool()>& ready) {
  io_.restart();
  while (!ready()) {
    // The bound only keeps a broken test from hanging; nothing is timed.
    if (io_.run_one_for(std::chrono::seconds(30)) == 0) {
      if (io_.stopped()) io_.restart();
      if (io_.poll() == 0) return;
    }
  }
}

void SessionTest::onStrand(std::function<void()> step) {
  bool done = false;
  boost::asio::post(session_->strand(), [&] {
    step();
    done = true;
  });
  runUntil([&] { return done; });
}

boost::asio::awaitable<Done> SessionTest::wrap(boost::asio::awaitable<void> task) {
  co_await std::move(task);
  co_return Done{};
}

std::optional<BrokerIssue> SessionTest::issueOf(std::exception_ptr error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const BrokerFailure& failure) {
    return failure.issue();
  } catch (...) {
    return std::nullopt;
  }
}

bool SessionTest::isCancelled(std::exception_ptr error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const Cancelled&) {
    return true;
  } catch (...) {
  }
  return false;
}

InboxPage SessionTest::loadPage() { return run(load()); }

std::string SessionTest::ticket(const InboxPage& page, size_t row) const {
  return zarvopr::json::uuidText(page.rows.at(row).id);
}

}  // namespace zarvopr::testing
