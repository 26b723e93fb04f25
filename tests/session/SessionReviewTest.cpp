#include <gtest/gtest.h>

#include <set>

#include "SessionFixture.h"
#include "storage/SubmissionLedger.h"

namespace zarvopr::testing {
namespace {

using Entry = SubmissionLedger::Entry;

class SessionReviewTest : public SessionTest {
 protected:
  SessionReviewTest() {
    page_ = loadPage();
    ticket_ = ticket(page_);
    revision_ = page_.rows.at(0).revision;
  }

  boost::asio::awaitable<void> review(ReviewVerdict verdict,
                                      std::optional<std::string> body = std::nullopt) {
    return session().review(ticket_, revision_, verdict, std::move(body), PeerProcess{});
  }
  size_t posts() const { return gh_->count("POST", "/repos/octo-org/api/pulls/42/reviews"); }
  // The states the ledger holds for this row (its stable and legacy keys).
  std::set<Entry> ledger() const {
    std::set<Entry> entries;
    for (const auto& [key, entry] : storage().loadLedger().entries) entries.insert(entry);
    return entries;
  }
  void reload() {
    clock_->advance(10);
    page_ = loadPage();
    ticket_ = ticket(page_);
    revision_ = page_.rows.at(0).revision;
  }

  InboxPage page_;
  std::string ticket_;
  std::string revision_;
};

TEST_F(SessionReviewTest, AnApprovalIsConfirmedOnceAndNeverSentTwice) {
  run(review(ReviewVerdict::approve));

  EXPECT_EQ(posts(), 1u);
  EXPECT_EQ(authorization_->prompts(), 1u);
  EXPECT_EQ(ledger(), std::set<Entry>{Entry::confirmed});
  EXPECT_FALSE(session().tickets().isHeld(page_.rows[0].id));

  // The ledger answers before anyone is asked.
  EXPECT_EQ(failure(review(ReviewVerdict::approve)), BrokerIssue::previouslyApproved);
  EXPECT_EQ(posts(), 1u);
  EXPECT_EQ(authorization_->prompts(), 1u);
}

std::string repeated(std::string_view piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// A body is refused before the prompt and the ledger unless it can be sent:
// every body accepted here goes through the runner's input cap.
TEST_F(SessionReviewTest, BodyRules) {
  struct Case {
    const char* name;
    ReviewVerdict verdict;
    std::optional<std::string> body;
    std::optional<BrokerIssue> issue;
  };
  const Case cases[] = {
      {"comment without body", ReviewVerdict::comment, std::nullopt, BrokerIssue::responseInvalid},
      {"comment of white space", ReviewVerdict::comment, std::string(" \n\t\u3000"),
       BrokerIssue::responseInvalid},
      {"changes without body", ReviewVerdict::requestChanges, std::string(),
       BrokerIssue::responseInvalid},
      {"approval of 60001 characters", ReviewVerdict::approve, std::string(60001, 'x'),
       BrokerIssue::responseInvalid},
      {"changes of 60000 characters of 5 bytes each", ReviewVerdict::requestChanges,
       repeated("e\u0301\u0301", 60000), BrokerIssue::responseInvalid},
      {"approval of 45000 characters that JSON writes in 6 bytes each", ReviewVerdict::approve,
       std::string(45000, '\x01'), BrokerIssue::responseInvalid},
      {"comment of 60000 characters", ReviewVerdict::comment, std::string(60000, 'x'),
       std::nullopt},
      {"comment of 60000 characters of 4 bytes each", ReviewVerdict::comment,
       repeated("\U0001F600", 60000), std::nullopt},
      {"approval of 20000 characters", ReviewVerdict::approve, std::string(20000, 'x'),
       std::nullopt},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    auto sent = posts();
    auto prompts = authorization_->prompts();
    auto entries = ledger();
    EXPECT_EQ(failure(review(each.verdict, each.body)), each.issue);
    if (each.issue) {
      EXPECT_EQ(posts(), sent);
      EXPECT_EQ(authorization_->prompts(), prompts);
      EXPECT_EQ(ledger(), entries);
    } else {
      EXPECT_EQ(posts(), sent + 1);
    }
  }
  EXPECT_EQ(ledger(), std::set<Entry>{Entry::confirmed});
}

TEST_F(SessionReviewTest, RowRulesStopTheReviewBeforeThePrompt) {
  struct Case {
    const char* name;
    std::function<void(FakeGitHub::Pull&)> change;
    ReviewVerdict verdict;
    std::optional<BrokerIssue> issue;
    size_t posts;
  };
  const Case cases[] = {
      {"approval of a draft", [](auto& pull) { pull.draft = true; }, ReviewVerdict::approve,
       BrokerIssue::draftPullRequest, 0},
      {"comment on a draft", [](auto& pull) { pull.draft = true; }, ReviewVerdict::comment,
       std::nullopt, 1},
      {"own pull request",
       [](auto& pull) {
         pull.author = kLogin;
         pull.authorID = kAccountID;
       },
       ReviewVerdict::requestChanges, BrokerIssue::ownPullRequest, 0},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    github_.pulls = {FakeGitHub::Pull{}};
    each.change(github_.pulls[0]);
    github_.reviews.clear();
    reload();
    auto before = posts();
    EXPECT_EQ(failure(review(each.verdict, std::string("Looks right"))), each.issue);
    EXPECT_EQ(posts() - before, each.posts);
  }
  EXPECT_EQ(authorization_->prompts(), 0u);
}

TEST_F(SessionReviewTest, ARefusedConfirmationSendsNothing) {
  struct Case {
    BrokerIssue given;
    BrokerIssue reported;
  };
  const Case cases[] = {
      {BrokerIssue::authorizationCanceled, BrokerIssue::authorizationCanceled},
      {BrokerIssue::authorizationUnavailable, BrokerIssue::authorizationUnavailable},
      {BrokerIssue::locked, BrokerIssue::locked},
      {BrokerIssue::offline, BrokerIssue::authorizationFailed}};
  for (const auto& each : cases) {
    authorization_->refuse(each.given);
    EXPECT_EQ(failure(review(ReviewVerdict::approve)), each.reported);
  }
  EXPECT_EQ(posts(), 0u);
  EXPECT_TRUE(ledger().empty());
}

TEST_F(SessionReviewTest, AnUnreadableLedgerStopsTheApprovalBeforeThePrompt) {
  storage().writePrivateFile(PrivateStorage::kLedgerFile, "{\"entries\": [");

  EXPECT_EQ(failure(review(ReviewVerdict::approve)), BrokerIssue::secureStorage);
  EXPECT_EQ(authorization_->prompts(), 0u);
  EXPECT_EQ(posts(), 0u);
  EXPECT_EQ(storage().readPrivateFile(PrivateStorage::kLedgerFile), "{\"entries\": [");
  // Comments are never recorded, so they do not depend on the ledger.
  EXPECT_NO_THROW(run(review(ReviewVerdict::comment, std::string("Nice"))));
}

TEST_F(SessionReviewTest, AMovedHeadIsCaughtBeforeAnythingIsSent) {
  github_.pulls[0].head = std::string(40, 'b');

  EXPECT_EQ(failure(review(ReviewVerdict::approve)), BrokerIssue::revisionChanged);
  EXPECT_EQ(posts(), 0u);
  EXPECT_TRUE(ledger().empty());
}

TEST_F(SessionReviewTest, AStaleRevisionOrTicketIsRefused) {
  EXPECT_EQ(failure(session().review(ticket_, std::string(40, 'c'), ReviewVerdict::approve,
                                     std::nullopt, PeerProcess{})),
            BrokerIssue::revisionChanged);
  EXPECT_EQ(failure(session().review("not-a-ticket", revision_, ReviewVerdict::approve,
                                     std::nullopt, PeerProcess{})),
            BrokerIssue::snapshotExpired);
  clock_->advance(300);
  EXPECT_EQ(failure(review(ReviewVerdict::approve)), BrokerIssue::snapshotExpired);
  EXPECT_EQ(authorization_->prompts(), 0u);
}

TEST_F(SessionReviewTest, AnUncertainApprovalIsSettledFromWhatGitHubShows) {
  // GitHub records the review, but gh gives up before the answer arrives.
  gh_->on("POST", "/repos/octo-org/api/pulls/42/reviews", [this](const FakeGH::Request& request) {
    github_.reviews[FakeGitHub::key("octo-org/api", 42)].push_back(
        {kAccountID, kLogin, "APPROVED", std::string(request.json().at("commit_id").as_string())});
    return FakeGH::Reply::failing(BrokerFailure(BrokerIssue::cliTimedOut));
  });

  EXPECT_EQ(failure(review(ReviewVerdict::approve)), BrokerIssue::uncertainSubmission);
  EXPECT_EQ(ledger(), std::set<Entry>{Entry::uncertain});
  EXPECT_EQ(failure(review(ReviewVerdict::approve)), BrokerIssue::uncertainSubmission);
  EXPECT_EQ(posts(), 1u);

  EXPECT_TRUE(run(session().resolveUncertainApproval(ticket_, revision_)));
  EXPECT_EQ(ledger(), std::set<Entry>{Entry::confirmed});
  EXPECT_EQ(authorization_->prompts(), 1u);
}

TEST_F(SessionReviewTest, AnUncertainApprovalThatNeverLandedIsRemoved) {
  gh_->on("POST", "/repos/octo-org/api/pulls/42/reviews",
          FakeGH::Reply::text(502, R"({"message":"bad gateway"})"));

  EXPECT_EQ(failure(review(ReviewVerdict::approve)), BrokerIssue::uncertainSubmission);
  EXPECT_FALSE(run(session().resolveUncertainApproval(ticket_, revision_)));
  EXPECT_TRUE(ledger().empty());
}

TEST_F(SessionReviewTest, ARejectedApprovalLeavesNoLedgerEntry) {
  gh_->on("POST", "/repos/octo-org/api/pulls/42/reviews",
          FakeGH::Reply::text(422, R"({"message":"Unprocessable"})"));

  EXPECT_EQ(failure(review(ReviewVerdict::approve)), BrokerIssue::accessDenied);
  EXPECT_TRUE(ledger().empty());
}

TEST_F(SessionReviewTest, OtherWritesAreBusyWhileTheUserIsAsked) {
  auto prompt = authorization_->hold();
  auto call = start(review(ReviewVerdict::approve));
  runUntil([&] { return prompt->waiting() == 1; });
  ASSERT_EQ(prompt->waiting(), 1u);

  EXPECT_EQ(failure(session().selectAccount("hubber", std::nullopt)), BrokerIssue::busy);
  EXPECT_EQ(failure(session().setRepositories({}, std::nullopt, std::nullopt)), BrokerIssue::busy);
  EXPECT_EQ(failure(session().resolveUncertainApproval(ticket_, revision_)), BrokerIssue::busy);
  EXPECT_EQ(failure(review(ReviewVerdict::approve)), BrokerIssue::busy);
  EXPECT_EQ(failure(session().pullAction(PullAction{PullAction::Close{}}, "octo-org/api", 42,
                                         "PR_42", std::nullopt, std::nullopt)),
            BrokerIssue::busy);
  EXPECT_EQ(failure(session().loadInbox(std::string("hubber"), std::string(kHubberID), false)),
            BrokerIssue::busy);
  EXPECT_EQ(session().selectedLogin(), kLogin);
  // A plain refresh still runs, and the held row survives it.
  clock_->advance(10);
  EXPECT_NO_THROW(loadPage());

  prompt->release();
  finish(call);
  EXPECT_FALSE(call->error);
  EXPECT_EQ(posts(), 1u);
}

TEST_F(SessionReviewTest, TheTicketCanExpireWhileTheUserIsAsked) {
  auto prompt = authorization_->hold();
  auto call = start(review(ReviewVerdict::approve));
  runUntil([&] { return prompt->waiting() == 1; });

  clock_->advance(300);
  prompt->release();
  finish(call);

  EXPECT_EQ(issueOf(call), BrokerIssue::snapshotExpired);
  EXPECT_EQ(posts(), 0u);
  EXPECT_TRUE(ledger().empty());
}

TEST_F(SessionReviewTest, CancellingAtThePromptEndsTheReview) {
  auto prompt = authorization_->hold();
  auto call = start(review(ReviewVerdict::approve));
  runUntil([&] { return prompt->waiting() == 1; });

  cancel(call);
  finish(call);

  EXPECT_EQ(issueOf(call), BrokerIssue::authorizationCanceled);
  EXPECT_EQ(posts(), 0u);
}

TEST_F(SessionReviewTest, ACallerLeavingMidRequestStillGetsItsOutcomeRecorded) {
  auto post = gh_->pause([](const FakeGH::Request& request) { return request.method == "POST"; });
  auto call = start(review(ReviewVerdict::approve));
  runUntil([&] { return post->waiting() == 1; });
  ASSERT_EQ(ledger(), std::set<Entry>{Entry::pending});

  cancel(call);
  finish(call);

  // The request may have reached GitHub: never left pending, never dropped.
  EXPECT_EQ(issueOf(call), BrokerIssue::uncertainSubmission);
  EXPECT_EQ(ledger(), std::set<Entry>{Entry::uncertain});
}

// Wherever the review waits for GitHub after the prompt, a snapshot that ends
// meanwhile stops it before anything is sent.
TEST_F(SessionReviewTest, ASnapshotInvalidatedAfterThePromptLocksTheReview) {
  struct Case {
    const char* name;
    std::string path;
  };
  const Case cases[] = {
      {"while the connection is resolved", "/user"},
      {"during the check of the pull request", "/repos/octo-org/api/pulls/42"},
  };
  for (const auto& each : cases) {
    SCOPED_TRACE(each.name);
    reload();
    auto held =
        gh_->pause([&](const FakeGH::Request& request) { return request.path() == each.path; });
    auto call = start(review(ReviewVerdict::approve));
    runUntil([&] { return held->waiting() == 1; });
    ASSERT_EQ(held->waiting(), 1u);

    onStrand([this] { session().invalidateSnapshot(); });
    held->release();
    finish(call);

    EXPECT_EQ(issueOf(call), BrokerIssue::locked);
    EXPECT_EQ(posts(), 0u);
    EXPECT_TRUE(ledger().empty());
  }
}

TEST_F(SessionReviewTest, AnotherAccountBehindGhIsCaughtAfterThePrompt) {
  github_.users["octo-cat"].id = "U_impostor";

  EXPECT_EQ(failure(review(ReviewVerdict::approve)), BrokerIssue::differentAccounts);
  EXPECT_EQ(authorization_->prompts(), 1u);
  EXPECT_EQ(posts(), 0u);
}

TEST_F(SessionReviewTest, SelectingAnotherAccountExpiresTheSnapshot) {
  run(session().selectAccount("hubber", std::nullopt));

  EXPECT_EQ(failure(review(ReviewVerdict::approve)), BrokerIssue::snapshotExpired);
}

TEST_F(SessionReviewTest, AnUnfollowedRepositoryIsDenied) {
  storage().saveRepositories({RepositoryName::canonical("octo-org/web")});

  EXPECT_EQ(failure(review(ReviewVerdict::approve)), BrokerIssue::accessDenied);
  EXPECT_EQ(authorization_->prompts(), 0u);
}

}  // namespace
}  // namespace zarvopr::testing
