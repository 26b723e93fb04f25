#include "service/BrokerEndpoint.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/json/parse.hpp>
#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "FakeAuthorization.h"
#include "FakeGH.h"
#include "ManualClock.h"
#include "SessionFixture.h"
#include "session/ReviewSession.h"

namespace zarvopr::testing {
namespace {

// Every answer one call got; exactly one is the contract.
struct Answers {
  int count = 0;
  std::optional<std::string> data;
  std::optional<std::string> failure;

  BrokerEndpoint::PairReply pair() {
    return [this](std::optional<std::string> d, std::optional<std::string> f) {
      ++count;
      data = std::move(d);
      failure = std::move(f);
    };
  }
  BrokerEndpoint::StringReply string() {
    return [this](std::optional<std::string> f) {
      ++count;
      failure = std::move(f);
    };
  }
};

constexpr const char* kLogin = "Octo-Cat";
constexpr const char* kAccountID = "MDQ6VXNlcjU4MzIzMQ==";
constexpr const char* kTicket = "0F3B0C7E-6E4A-4D7B-9C39-8B0E1A2C3D4E";
const std::string kRevision(40, 'a');

class BrokerEndpointTest : public ::testing::Test {
 protected:
  BrokerEndpointTest() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zarvopr-endpoint-XXXXXX").string();
    directory_ = ::mkdtemp(pattern.data());
    github_.users = {{"octo-cat", {kLogin, kAccountID}}};
    github_.pulls = {FakeGitHub::Pull{}};
    github_.install(*gh_);
    gh_->setAccounts(GitHubAccountChoices{std::string(kBackend), {kLogin}, kLogin});
    ReviewSession::Components components{
        io_.get_executor(),
        pool_.get_executor(),
        PrivateStorage(directory_ / "home", "org.zarvopr.test", directory_ / "root"),
        gh_,
        nullptr,
        std::make_shared<FakeAuthorization>(),
        clock_,
        10.0};
    session_ = std::make_shared<ReviewSession>(std::move(components));
    endpoint_ = BrokerEndpoint::create(session_, PeerProcess{});
  }

  ~BrokerEndpointTest() override {
    drain();
    endpoint_.reset();
    session_.reset();
    pool_.join();
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }

  // Runs the loop until nothing is left; then every call must have been
  // answered exactly once and left the table.
  void drain() {
    io_.restart();
    io_.run();
  }
  void settle() {
    io_.restart();
    while (io_.poll() > 0) {
    }
  }
  void runUntil(const std::function<bool()>& ready) {
    io_.restart();
    while (!ready() && io_.run_one() > 0) {
    }
  }
  boost::uuids::uuid epoch() {
    boost::uuids::uuid value{};
    bool done = false;
    boost::asio::post(session_->strand(), [&] {
      value = session_->snapshotEpoch();
      done = true;
    });
    runUntil([&] { return done; });
    return value;
  }
  size_t githubRequests() const { return gh_->requests().size(); }
  size_t reviewPosts() const { return gh_->count("POST", "/repos/octo-org/api/pulls/42/reviews"); }
  // Loads an inbox through `endpoint` and answers the ticket of its one row.
  std::string load(BrokerEndpoint& endpoint) {
    Answers answers;
    endpoint.loadInbox(std::nullopt, std::nullopt, false, answers.pair());
    runUntil([&] { return answers.count == 1; });
    EXPECT_FALSE(answers.failure) << *answers.failure;
    if (!answers.data) return {};
    auto rows = boost::json::parse(*answers.data).as_object().at("rows").as_array();
    return std::string(rows.at(0).as_object().at("id").as_string());
  }
  bool redeemable(const std::string& ticket) {
    bool found = false;
    bool done = false;
    boost::asio::post(session_->strand(), [&] {
      try {
        session_->tickets().redeem(ticket, kRevision, clock_->now());
        found = true;
      } catch (...) {
      }
      done = true;
    });
    runUntil([&] { return done; });
    return found;
  }

  std::filesystem::path directory_;
  boost::asio::io_context io_;
  boost::asio::thread_pool pool_{1};
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<FakeGH> gh_ = FakeGH::create();
  FakeGitHub github_;
  std::shared_ptr<ReviewSession> session_;
  std::shared_ptr<BrokerEndpoint> endpoint_;
};

TEST_F(BrokerEndpointTest, AnswersOnceWithTheRecordAndForgetsTheCall) {
  Answers answers;
  endpoint_->connectionInfo(answers.pair());
  EXPECT_EQ(endpoint_->inFlight(), 1u);
  drain();
  ASSERT_EQ(answers.count, 1);
  ASSERT_FALSE(answers.failure) << *answers.failure;
  auto record = boost::json::parse(*answers.data).as_object();
  EXPECT_EQ(record.at("account"), kLogin);
  EXPECT_EQ(record.at("accountID"), kAccountID);
  EXPECT_EQ(endpoint_->inFlight(), 0u);
}

std::string padded(std::string json, size_t size) {
  json.resize(size, ' ');
  return json;
}

// Checks made before the session is asked: they fail with responseInvalid
// and nothing reaches GitHub.
TEST_F(BrokerEndpointTest, RefusesMalformedArgumentsBeforeTheSession) {
  using Start = std::function<void(BrokerEndpoint&, Answers&)>;
  const std::string close = R"({"close":{}})";
  const std::string comment = R"({"comment":{"_0":"Looks good"}})";
  struct Case {
    const char* name;
    Start start;
  };
  const Case cases[] = {
      {"inbox with a login only",
       [](auto& e, auto& a) { e.loadInbox(kLogin, std::nullopt, false, a.pair()); }},
      {"inbox with an account id only",
       [](auto& e, auto& a) { e.loadInbox(std::nullopt, kAccountID, false, a.pair()); }},
      {"repositories with a login only",
       [](auto& e, auto& a) {
         e.setRepositories({"octo-org/api"}, kLogin, std::nullopt, a.string());
       }},
      {"detail with an account id only",
       [](auto& e, auto& a) {
         e.pullDetail("octo-org/api", 42, "PR_42", std::nullopt, kAccountID, a.pair());
       }},
      {"action with a login only, checked after decoding",
       [&](auto& e, auto& a) {
         e.pullAction(comment, "octo-org/api", 42, "PR_42", kLogin, std::nullopt, a.string());
       }},
      {"action of 300001 bytes",
       [&](auto& e, auto& a) {
         e.pullAction(padded(close, 300001), "octo-org/api", 42, "PR_42", std::nullopt,
                      std::nullopt, a.string());
       }},
      {"action that is not JSON",
       [](auto& e, auto& a) {
         e.pullAction(R"({"close":)", "octo-org/api", 42, "PR_42", std::nullopt, std::nullopt,
                      a.string());
       }},
      {"action with two actions",
       [](auto& e, auto& a) {
         e.pullAction(R"({"close":{},"rerunFailedJobs":{"runID":1}})", "octo-org/api", 42, "PR_42",
                      std::nullopt, std::nullopt, a.string());
       }},
      {"verdict in other letter case",
       [](auto& e, auto& a) { e.review(kTicket, kRevision, "Approve", std::nullopt, a.string()); }},
      {"verdict not in the list",
       [](auto& e, auto& a) { e.review(kTicket, kRevision, "reject", std::nullopt, a.string()); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Answers answers;
    c.start(*endpoint_, answers);
    drain();
    EXPECT_EQ(answers.count, 1);
    EXPECT_EQ(answers.failure, "responseInvalid");
    EXPECT_EQ(githubRequests(), 0u);
    EXPECT_EQ(endpoint_->inFlight(), 0u);
  }
}

// The limits themselves pass: the session gets the call and decides.
TEST_F(BrokerEndpointTest, PassesArgumentsAtTheLimitsToTheSession) {
  Answers action;
  endpoint_->pullAction(padded(R"({"close":{}})", 300000), "octo-org/api", 42, "PR_42",
                        std::nullopt, std::nullopt, action.string());
  drain();
  EXPECT_EQ(action.count, 1);
  EXPECT_NE(action.failure, "responseInvalid");
  EXPECT_GT(githubRequests(), 0u);

  Answers review;
  endpoint_->review(kTicket, kRevision, "comment", "Looks good", review.string());
  drain();
  EXPECT_EQ(review.count, 1);
  // No inbox was loaded, so the ticket is unknown to the session.
  EXPECT_EQ(review.failure, "snapshotExpired");
}

TEST_F(BrokerEndpointTest, CallAfterClosingIsRefusedWithoutTheSession) {
  endpoint_->beginClosing();
  drain();
  Answers answers;
  endpoint_->connectionInfo(answers.pair());
  // Answered at once, never registered.
  EXPECT_EQ(answers.count, 1);
  EXPECT_EQ(answers.failure, "transportUnavailable");
  EXPECT_EQ(endpoint_->inFlight(), 0u);
  drain();
  EXPECT_EQ(answers.count, 1);
  EXPECT_EQ(githubRequests(), 0u);
  EXPECT_EQ(gh_->accountListings(), 0u);
}

// Invalidation and interruption both close the connection; only the first
// has an effect, and what ends is the snapshot this connection's load made.
TEST_F(BrokerEndpointTest, ASnapshotEndsWithTheConnectionWhoseLoadMadeIt) {
  auto other = BrokerEndpoint::create(session_, PeerProcess{});
  auto first = load(*endpoint_);
  other->beginClosing();
  drain();
  EXPECT_TRUE(redeemable(first));

  endpoint_->beginClosing();
  drain();
  EXPECT_FALSE(redeemable(first));

  auto later = BrokerEndpoint::create(session_, PeerProcess{});
  clock_->advance(10);
  auto second = load(*later);
  endpoint_->beginClosing();
  drain();
  EXPECT_TRUE(redeemable(second));
  EXPECT_TRUE(endpoint_->isClosing());
}

// A review waits for GitHub's answer about the pull request while some client
// leaves. Only the reviewer itself, or the client whose inbox the ticket came
// from, ends it; a desktop client keeps reviewing while terminal commands come
// and go, loading inboxes of their own.
TEST_F(BrokerEndpointTest, AReviewEndsOnlyWithItsOwnConnections) {
  struct Case {
    const char* name;
    bool ticketFromOther;  // the ticket comes from the other client's inbox
    bool otherLoadsMeanwhile;
    bool reviewerLeaves;  // otherwise the other client leaves
    std::optional<std::string> failure;
  };
  const Case cases[] = {
      {"another client leaves", false, false, false, std::nullopt},
      {"another client loads its own inbox and leaves", false, true, false, std::nullopt},
      {"the client whose inbox gave the ticket leaves", true, false, false, "locked"},
      {"the reviewer leaves", false, false, true, "transportUnavailable"},
  };
  char head = 'a';
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    // A head of its own per case, so that the ledger never refuses a repeat.
    github_.pulls[0].head = std::string(40, ++head);
    clock_->advance(10);
    auto reviewer = BrokerEndpoint::create(session_, PeerProcess{});
    auto other = BrokerEndpoint::create(session_, PeerProcess{});
    auto ticket = load(each.ticketFromOther ? *other : *reviewer);
    auto check = gh_->pause([](const FakeGH::Request& r) {
      return r.method == "GET" && r.path() == "/repos/octo-org/api/pulls/42";
    });
    auto before = reviewPosts();
    Answers review;
    reviewer->review(ticket, github_.pulls[0].head, "approve", std::nullopt, review.string());
    runUntil([&] { return check->waiting() == 1; });
    ASSERT_EQ(check->waiting(), 1u);

    if (each.otherLoadsMeanwhile) {
      clock_->advance(10);
      load(*other);
    }
    (each.reviewerLeaves ? reviewer : other)->beginClosing();
    settle();  // the review still waits at the gate: drain() would wait with it
    check->release();
    drain();

    EXPECT_EQ(review.count, 1);
    EXPECT_EQ(review.failure, each.failure);
    EXPECT_EQ(reviewPosts() - before, each.failure ? 0u : 1u);
    reviewer->beginClosing();
    other->beginClosing();
    drain();
  }
}

TEST_F(BrokerEndpointTest, ClosingCancelsCallsInFlight) {
  auto gate = gh_->pause([](const FakeGH::Request& r) { return r.path() == "/user"; });
  Answers first;
  Answers second;
  endpoint_->connectionInfo(first.pair());
  endpoint_->loadInbox(std::nullopt, std::nullopt, false, second.pair());
  runUntil([&] { return gate->waiting() == 1; });
  ASSERT_EQ(gate->waiting(), 1u);
  EXPECT_EQ(endpoint_->inFlight(), 2u);

  endpoint_->beginClosing();
  EXPECT_EQ(endpoint_->inFlight(), 0u);
  drain();
  gate->release();
  drain();
  EXPECT_EQ(first.count, 1);
  EXPECT_EQ(first.failure, "transportUnavailable");
  EXPECT_EQ(second.count, 1);
  EXPECT_EQ(second.failure, "transportUnavailable");
  EXPECT_EQ(endpoint_->inFlight(), 0u);
}

// Calls of one client do not wait for each other: a detail request is
// answered while the client's inbox load is still out at GitHub.
TEST_F(BrokerEndpointTest, LaterCallIsAnsweredWhileAnEarlierOneWaits) {
  auto gate = gh_->pause([](const FakeGH::Request& r) { return r.operation == "GHZarvoInbox"; });
  Answers slow;
  Answers fast;
  endpoint_->loadInbox(std::nullopt, std::nullopt, false, slow.pair());
  runUntil([&] { return gate->waiting() == 1; });
  endpoint_->pullDetail("octo-org/api", 42, "PR_42", std::nullopt, std::nullopt, fast.pair());
  runUntil([&] { return fast.count == 1; });
  EXPECT_EQ(fast.count, 1);
  EXPECT_NE(fast.failure, "busy");
  EXPECT_EQ(slow.count, 0);
  EXPECT_EQ(endpoint_->inFlight(), 1u);
  gate->release();
  drain();
  EXPECT_EQ(slow.count, 1);
  EXPECT_FALSE(slow.failure);
  EXPECT_EQ(endpoint_->inFlight(), 0u);
}

TEST_F(BrokerEndpointTest, StepSucceedingAfterClosingIsNotASuccess) {
  // GitHub answers, but the connection ends while it does.
  gh_->on("GET", "/user", [this](const FakeGH::Request&) {
    endpoint_->beginClosing();
    return FakeGH::Reply::json({{"login", kLogin}, {"node_id", kAccountID}});
  });
  Answers answers;
  endpoint_->connectionInfo(answers.pair());
  drain();
  EXPECT_EQ(answers.count, 1);
  EXPECT_FALSE(answers.data);
  EXPECT_EQ(answers.failure, "transportUnavailable");
}

TEST_F(BrokerEndpointTest, RecordThatCannotBeEncodedIsTransportUnavailable) {
  Answers control;
  endpoint_->loadInbox(std::nullopt, std::nullopt, false, control.pair());
  drain();
  ASSERT_FALSE(control.failure) << *control.failure;

  // The page is stamped after GitHub answered: make that stamp non-finite.
  clock_->advance(60);
  auto gate = gh_->pause([](const FakeGH::Request& r) { return r.operation == "GHZarvoInbox"; });
  Answers answers;
  endpoint_->loadInbox(std::nullopt, std::nullopt, false, answers.pair());
  runUntil([&] { return gate->waiting() == 1; });
  ASSERT_EQ(gate->waiting(), 1u);
  clock_->set(Date::fromReferenceSeconds(std::numeric_limits<double>::infinity()));
  gate->release();
  drain();
  EXPECT_EQ(answers.count, 1);
  EXPECT_FALSE(answers.data);
  EXPECT_EQ(answers.failure, "transportUnavailable");
}

// The listener forgets a peer as soon as it leaves the bus, often before the
// peer's last calls have started on the strand; those calls still run and
// answer, on an endpoint nobody else holds any more.
TEST_F(BrokerEndpointTest, CallsOutliveTheLastOwnerOfTheirEndpoint) {
  Answers pending;
  Answers refused;
  endpoint_->connectionInfo(pending.pair());
  endpoint_->beginClosing();
  endpoint_->loadInbox(std::nullopt, std::nullopt, false, refused.pair());
  endpoint_.reset();
  drain();
  EXPECT_EQ(pending.count, 1);
  EXPECT_EQ(pending.failure, "transportUnavailable");
  EXPECT_EQ(refused.count, 1);
  EXPECT_EQ(refused.failure, "transportUnavailable");
}

}  // namespace
}  // namespace zarvopr::testing
