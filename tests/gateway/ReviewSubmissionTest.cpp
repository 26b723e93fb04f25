#include "gateway/ReviewSubmission.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/CLIRequestFailure.h"
#include "gateway/FakeWire.h"
#include "gateway/GitHubGateway.h"
#include "gateway/SubmissionFailure.h"
#include "support/RunAwaitable.h"
#include "wire/Failure.h"
#include "wire/Timestamp.h"

namespace zarvopr {
namespace {

namespace js = boost::json;
using testing::FakeWire;
using Kind = SubmissionFailure::Kind;

const std::string kHead = "0123456789abcdef0123456789abcdef01234567";
const std::string kOld = "89abcdef0123456789abcdef0123456789abcdef";
const std::string kPull = "/repos/octo-org/api/pulls/42";
const std::string kTimeline = "/repos/octo-org/api/issues/42/timeline";

TEST(ReviewTimestampTest, AcceptsOnlyRealInternetDateTimes) {
  const std::pair<const char*, const char*> accepted[] = {
      {"2024-02-29T10:00:00Z", "2024-02-29T10:00:00Z"},
      {"2024-02-29T10:00:00.123456789+02:00", "2024-02-29T08:00:00.123456789Z"},
      {"2024-03-01T01:30:00-05:30", "2024-03-01T07:00:00Z"},
      {"2024-12-31T23:59:59.999999999Z", "2024-12-31T23:59:59.999999999Z"},
      {"2024-01-01T00:30:00+01:00", "2023-12-31T23:30:00Z"},
  };
  for (const auto& [text, utc] : accepted) {
    EXPECT_EQ(parseReviewTimestamp(text), *parseTimestamp(utc)) << text;
  }
  const char* refused[] = {
      "2024-02-30T10:00:00Z",      "2023-02-29T10:00:00Z",     "2024-13-01T10:00:00Z",
      "2024-05-01T24:00:00Z",      "2024-05-01T10:60:00Z",     "2024-05-01T10:00:00",
      "2024-05-01 10:00:00Z",      "2024-05-01T10:00:00.Z",    "2024-05-01T10:00:00.1234567890Z",
      "2024-05-01T10:00:00+24:00", "2024-05-01T10:00:00+0200", "2024-05-01T10:00:00Z\n",
      " 2024-05-01T10:00:00Z",     "2024-5-01T10:00:00Z",      "",
      "2024-05-01T10:00:00z",
  };
  for (const char* text : refused) {
    EXPECT_THROW(parseReviewTimestamp(text), BrokerFailure) << text;
  }
}

TEST(ReviewPayloadTest, BodyIsSentAsWrittenOrLeftOut) {
  EXPECT_EQ(js::parse(ReviewPayload::of(ReviewVerdict::approve, kHead, std::nullopt).encode()),
            js::parse(R"({"event": "APPROVE", "commit_id": ")" + kHead + R"("})"));
  EXPECT_EQ(js::parse(ReviewPayload::of(ReviewVerdict::approve, kHead, " \n").encode()),
            js::parse(R"({"event": "APPROVE", "commit_id": ")" + kHead + R"("})"));
  EXPECT_EQ(
      js::parse(ReviewPayload::of(ReviewVerdict::requestChanges, kHead, "  Fix it.\n").encode()),
      js::parse(R"({"event": "REQUEST_CHANGES", "commit_id": ")" + kHead +
                R"(", "body": "  Fix it.\n"})"));
  EXPECT_EQ(ReviewPayload::of(ReviewVerdict::comment, kHead, "ok").event, "COMMENT");
}

js::object pullAnswer() {
  return js::parse(R"({"number": 42, "title": "Add cache", "state": "open", "draft": false,
    "node_id": "PR_42", "user": {"login": "octocat", "node_id": "U_author"},
    "head": {"sha": ")" +
                   kHead + R"("},
    "requested_reviewers": [{"login": "hubot", "node_id": "U_hubot"},
                            {"login": "me", "node_id": "U_viewer"}]})")
      .as_object();
}

js::value review(const char* user, const char* state, const std::string& commit,
                 const char* submitted = "2024-05-01T12:00:00Z") {
  js::object object{
      {"user", {{"login", "someone"}, {"node_id", user}}}, {"state", state}, {"commit_id", commit}};
  if (submitted) object["submitted_at"] = submitted;
  return object;
}

js::value request(const char* id, const char* reviewer, const char* at) {
  return js::object{{"event", "review_requested"},
                    {"node_id", id},
                    {"created_at", at},
                    {"requested_reviewer", {{"login", "someone"}, {"node_id", reviewer}}}};
}

// What the fake GitHub shows; handlers read it when a request arrives.
struct GitHubState {
  js::object pull = pullAnswer();
  std::optional<js::object> pullOnSecondRead;
  std::vector<js::value> reviews = {review("U_viewer", "COMMENTED", kHead),
                                    review("U_hubot", "APPROVED", kHead)};
  std::vector<js::value> timeline = {
      js::parse(R"({"event": "committed", "sha": "abc"})"),
      js::parse(R"({"event": "review_requested", "node_id": "RRE_t",
                    "created_at": "2024-05-01T08:00:00Z", "requested_team": {"id": 9}})"),
      request("RRE_1", "U_viewer", "2024-05-01T09:00:00Z"),
      request("RRE_h", "U_hubot", "2024-05-03T09:00:00Z"),
      request("RRE_2", "U_viewer", "2024-05-02T09:00:00Z"),
  };
  std::vector<std::string> viewers = {"U_viewer"};
};

class ReviewSubmissionTest : public ::testing::Test {
 protected:
  ReviewSubmissionTest() {
    row_.repository = "octo-org/api";
    row_.number = 42;
    row_.authorID = "U_author";
    row_.accountID = "U_viewer";
    row_.pullID = "PR_42";
    row_.revision = kHead;
    row_.reviewRequestID = "RRE_2";
  }

  void serve() {
    auto state = state_;
    auto viewerReads = std::make_shared<size_t>(0);
    wire_->on("GET", "/user", [state, viewerReads](const CLIAPIRequest&) {
      const auto& ids = state->viewers;
      const std::string id = ids[std::min(ids.size() - 1, (*viewerReads)++)];
      return FakeWire::json(js::object{{"login", "me"}, {"node_id", id}});
    });
    auto pullReads = std::make_shared<size_t>(0);
    wire_->on("GET", kPull, [state, pullReads](const CLIAPIRequest&) {
      const bool second = (*pullReads)++ > 0 && state->pullOnSecondRead;
      return FakeWire::json(second ? *state->pullOnSecondRead : state->pull);
    });
    for (size_t page = 1; page <= 6; ++page) {
      const std::string query = "?per_page=100&page=" + std::to_string(page);
      wire_->on("GET", kPull + "/reviews" + query,
                [state, page](const CLIAPIRequest&) { return pageOf(state->reviews, page); });
      wire_->on("GET", kTimeline + query,
                [state, page](const CLIAPIRequest&) { return pageOf(state->timeline, page); });
    }
  }

  static FakeWire::Answer pageOf(const std::vector<js::value>& items, size_t page) {
    js::array answer;
    for (size_t i = (page - 1) * 100; i < std::min(items.size(), page * 100); ++i) {
      answer.push_back(items[i]);
    }
    return FakeWire::json(answer);
  }

  template <typename Check>
  std::optional<BrokerIssue> issueOf(Check check) {
    serve();
    try {
      testing::runAwaitable(io_, check());
    } catch (const BrokerFailure& failure) {
      return failure.issue();
    }
    return std::nullopt;
  }
  std::optional<BrokerIssue> checkReview() {
    return issueOf([this] { return gateway_.checkBeforeReview(row_); });
  }
  std::optional<BrokerIssue> checkComment() {
    return issueOf([this] { return gateway_.checkBeforeComment(row_); });
  }

  std::vector<std::string> routes() const {
    std::vector<std::string> list;
    for (const auto& request : wire_->requests())
      list.push_back(request.method + " " + request.route);
    return list;
  }

  boost::asio::io_context io_;
  std::shared_ptr<FakeWire> wire_ = std::make_shared<FakeWire>();
  GitHubGateway gateway_{wire_};
  std::shared_ptr<GitHubState> state_ = std::make_shared<GitHubState>();
  ReviewRow row_;
};

TEST_F(ReviewSubmissionTest, FullCheckReadsEverythingThenRereads) {
  EXPECT_EQ(checkReview(), std::nullopt);
  const std::vector<std::string> expected = {
      "GET /user",
      "GET " + kPull,
      "GET " + kPull + "/reviews?per_page=100&page=1",
      "GET " + kTimeline + "?per_page=100&page=1",
      "GET " + kPull,
      "GET /user",
  };
  EXPECT_EQ(routes(), expected);
}

TEST_F(ReviewSubmissionTest, FullCheckRefusals) {
  using Change = std::function<void(GitHubState&, ReviewRow&)>;
  auto viewerApproved = [](const char* at) {
    return [at](GitHubState& s, ReviewRow&) {
      s.reviews.push_back(review("U_viewer", "APPROVED", kHead, at));
    };
  };
  auto many = [](size_t count) {
    return [count](GitHubState& s, ReviewRow&) {
      s.reviews.assign(count, review("U_hubot", "COMMENTED", kHead));
    };
  };
  struct Case {
    const char* name;
    Change change;
    std::optional<BrokerIssue> expected;
  };
  const Case cases[] = {
      {"head moved", [](GitHubState& s, ReviewRow&) { s.pull["head"].as_object()["sha"] = kOld; },
       BrokerIssue::revisionChanged},
      {"other pull request", [](GitHubState& s, ReviewRow&) { s.pull["node_id"] = "PR_43"; },
       BrokerIssue::revisionChanged},
      {"author changed",
       [](GitHubState& s, ReviewRow&) { s.pull["user"].as_object()["node_id"] = "U_else"; },
       BrokerIssue::revisionChanged},
      {"own pull request",
       [](GitHubState& s, ReviewRow& row) {
         s.pull["user"].as_object()["node_id"] = "U_viewer";
         row.authorID = "U_viewer";
       },
       BrokerIssue::ownPullRequest},
      {"draft", [](GitHubState& s, ReviewRow&) { s.pull["draft"] = true; },
       BrokerIssue::draftPullRequest},
      {"closed", [](GitHubState& s, ReviewRow&) { s.pull["state"] = "closed"; },
       BrokerIssue::closedPullRequest},
      {"unknown state", [](GitHubState& s, ReviewRow&) { s.pull["state"] = "merged"; },
       BrokerIssue::responseInvalid},
      {"row without author id", [](GitHubState&, ReviewRow& row) { row.authorID.reset(); },
       BrokerIssue::responseInvalid},
      {"other account", [](GitHubState& s, ReviewRow&) { s.viewers = {"U_hubot"}; },
       BrokerIssue::differentAccounts},
      {"account switched during the check",
       [](GitHubState& s, ReviewRow&) {
         s.viewers = {"U_viewer", "U_hubot"};
       },
       BrokerIssue::differentAccounts},
      {"row without account", [](GitHubState&, ReviewRow& row) { row.accountID.reset(); },
       BrokerIssue::responseInvalid},
      {"head moved during the scans",
       [](GitHubState& s, ReviewRow&) {
         s.pullOnSecondRead = pullAnswer();
         (*s.pullOnSecondRead)["head"].as_object()["sha"] = kOld;
       },
       BrokerIssue::revisionChanged},
      {"request removed",
       [](GitHubState& s, ReviewRow&) {
         s.pull["requested_reviewers"] = js::parse(R"([{"login": "hubot", "node_id": "U_hubot"}])");
       },
       BrokerIssue::reviewRequestRemoved},
      {"no requests left",
       [](GitHubState& s, ReviewRow&) { s.pull["requested_reviewers"] = js::array(); },
       BrokerIssue::reviewRequestRemoved},
      {"request removed during the scans",
       [](GitHubState& s, ReviewRow&) {
         s.pullOnSecondRead = pullAnswer();
         (*s.pullOnSecondRead)["requested_reviewers"] = js::array();
       },
       BrokerIssue::reviewRequestRemoved},
      {"requests not listed",
       [](GitHubState& s, ReviewRow&) { s.pull.erase("requested_reviewers"); },
       BrokerIssue::responseInvalid},
      {"requested reviewer without node id",
       [](GitHubState& s, ReviewRow&) {
         s.pull["requested_reviewers"] =
             js::parse(R"([{"login": "x"}, {"login": "me", "node_id": "U_viewer"}])");
       },
       BrokerIssue::responseInvalid},
      {"approval before the latest request", viewerApproved("2024-05-02T08:59:59Z"), std::nullopt},
      {"approval in the second of the latest request", viewerApproved("2024-05-02T09:00:00Z"),
       BrokerIssue::previouslyApproved},
      {"approval at that instant in another zone", viewerApproved("2024-05-02T10:00:00+01:00"),
       BrokerIssue::previouslyApproved},
      {"change request after the latest request",
       [](GitHubState& s, ReviewRow&) {
         s.reviews.push_back(
             review("U_viewer", "CHANGES_REQUESTED", kHead, "2024-05-03T00:00:00Z"));
       },
       BrokerIssue::previouslyApproved},
      {"approval of an older revision after the request",
       [](GitHubState& s, ReviewRow&) {
         s.reviews.push_back(review("U_viewer", "APPROVED", kOld, "2024-05-03T00:00:00Z"));
       },
       std::nullopt},
      {"approval without time", viewerApproved(nullptr), BrokerIssue::responseInvalid},
      {"approval at an impossible time", viewerApproved("2024-02-30T10:00:00Z"),
       BrokerIssue::responseInvalid},
      {"review without author id",
       [](GitHubState& s, ReviewRow&) {
         s.reviews.push_back(js::parse(R"({"user": {"login": "ghost"},
           "state": "COMMENTED", "commit_id": "abc"})"));
       },
       BrokerIssue::responseInvalid},
      {"two requests in one second",
       [](GitHubState& s, ReviewRow&) {
         s.timeline.push_back(request("RRE_3", "U_viewer", "2024-05-02T09:00:00Z"));
       },
       BrokerIssue::responseInvalid},
      {"the same request listed twice",
       [](GitHubState& s, ReviewRow&) {
         s.timeline.push_back(request("RRE_2", "U_viewer", "2024-05-02T09:00:00Z"));
       },
       std::nullopt},
      {"a newer request than the row's",
       [](GitHubState& s, ReviewRow&) {
         s.timeline.push_back(request("RRE_4", "U_viewer", "2024-05-04T09:00:00Z"));
       },
       BrokerIssue::responseInvalid},
      {"request for a team without id",
       [](GitHubState& s, ReviewRow&) {
         s.timeline.push_back(
             js::parse(R"({"event": "review_requested", "requested_team": {"id": 0}})"));
       },
       BrokerIssue::responseInvalid},
      {"request for a person without node id",
       [](GitHubState& s, ReviewRow&) {
         s.timeline.push_back(
             js::parse(R"({"event": "review_requested", "requested_reviewer": {"login": "x"}})"));
       },
       BrokerIssue::responseInvalid},
      {"viewer's request without time",
       [](GitHubState& s, ReviewRow&) {
         s.timeline.push_back(js::parse(R"({"event": "review_requested", "node_id": "RRE_5",
             "requested_reviewer": {"node_id": "U_viewer"}})"));
       },
       BrokerIssue::responseInvalid},
      {"row request id malformed",
       [](GitHubState&, ReviewRow& row) { row.reviewRequestID = "R R"; },
       BrokerIssue::responseInvalid},
      {"499 reviews", many(499), std::nullopt},
      {"500 reviews", many(500), BrokerIssue::resultLimit},
      {"timeline of 499 events",
       [](GitHubState& s, ReviewRow&) {
         s.timeline.insert(s.timeline.begin(), 494, js::parse(R"({"event": "commented"})"));
       },
       std::nullopt},
      {"timeline of 500 events",
       [](GitHubState& s, ReviewRow&) {
         s.timeline.insert(s.timeline.begin(), 495, js::parse(R"({"event": "commented"})"));
       },
       BrokerIssue::resultLimit},
  };
  for (const auto& c : cases) {
    state_ = std::make_shared<GitHubState>();
    ReviewRow row = row_;
    c.change(*state_, row_);
    wire_ = std::make_shared<FakeWire>();
    gateway_ = GitHubGateway(wire_);
    EXPECT_EQ(checkReview(), c.expected) << c.name;
    for (const auto& request : wire_->requests()) EXPECT_EQ(request.method, "GET") << c.name;
    row_ = row;
  }
}

TEST_F(ReviewSubmissionTest, WithoutRequestOnlyAnEarlierApprovalOfThisRevisionBlocks) {
  row_.reviewRequestID.reset();
  struct Case {
    const char* name;
    std::vector<js::value> reviews;
    std::optional<BrokerIssue> expected;
  };
  const Case cases[] = {
      {"approved this revision",
       {review("U_viewer", "APPROVED", kHead)},
       BrokerIssue::previouslyApproved},
      {"approved another revision", {review("U_viewer", "APPROVED", kOld)}, std::nullopt},
      {"approval dismissed later",
       {review("U_viewer", "APPROVED", kHead), review("U_viewer", "DISMISSED", kHead)},
       std::nullopt},
      {"comment after the approval",
       {review("U_viewer", "APPROVED", kHead), review("U_viewer", "COMMENTED", kHead)},
       BrokerIssue::previouslyApproved},
      {"someone else approved", {review("U_hubot", "APPROVED", kHead)}, std::nullopt},
  };
  for (const auto& c : cases) {
    state_->reviews = c.reviews;
    // Without a request the pull request's reviewer list does not matter.
    state_->pull["requested_reviewers"] = js::array();
    EXPECT_EQ(checkReview(), c.expected) << c.name;
  }
  for (const auto& route : routes()) EXPECT_EQ(route.find(kTimeline), std::string::npos);
}

TEST_F(ReviewSubmissionTest, LightCheckAllowsDraftsAndReadsOnlyThePullRequest) {
  state_->pull["draft"] = true;
  state_->pull["requested_reviewers"] = js::array();
  EXPECT_EQ(checkComment(), std::nullopt);
  EXPECT_EQ(routes(), (std::vector<std::string>{"GET /user", "GET " + kPull}));

  state_->pull["user"].as_object()["node_id"] = "U_viewer";
  row_.authorID = "U_viewer";
  EXPECT_EQ(checkComment(), BrokerIssue::ownPullRequest);
  state_->viewers = {"U_hubot"};
  EXPECT_EQ(checkComment(), BrokerIssue::differentAccounts);
}

class SubmitReviewTest : public ReviewSubmissionTest {
 protected:
  using Outcome = std::optional<std::pair<Kind, BrokerIssue>>;

  Outcome submit(ReviewVerdict verdict, std::optional<std::string> body, FakeWire::Answer answer) {
    wire_->on("POST", kPull + "/reviews", answer);
    try {
      testing::runAwaitable(io_, gateway_.submitReview(row_, verdict, std::move(body)));
    } catch (const SubmissionFailure& failure) {
      return std::pair{failure.kind(), failure.issue()};
    }
    return std::nullopt;
  }
  static FakeWire::Answer landed(const char* state, const std::string& commit = kHead,
                                 const char* user = "U_viewer", int status = 200) {
    return FakeWire::json(review(user, state, commit), status);
  }
};

TEST_F(SubmitReviewTest, OnlyAnAnswerShowingTheReviewConfirmsIt) {
  const auto uncertain = std::pair{Kind::uncertain, BrokerIssue::uncertainSubmission};
  const auto rejected = [](BrokerIssue issue) { return std::pair{Kind::rejected, issue}; };
  struct Case {
    ReviewVerdict verdict;
    FakeWire::Answer answer;
    Outcome expected;
  };
  const Case cases[] = {
      {ReviewVerdict::approve, landed("APPROVED"), std::nullopt},
      {ReviewVerdict::requestChanges, landed("CHANGES_REQUESTED", kHead, "U_viewer", 201),
       std::nullopt},
      {ReviewVerdict::comment, landed("COMMENTED"), std::nullopt},
      {ReviewVerdict::approve, landed("PENDING", kHead, "U_viewer", 201), uncertain},
      {ReviewVerdict::approve, landed("COMMENTED"), uncertain},
      {ReviewVerdict::approve, landed("APPROVED", kOld), uncertain},
      {ReviewVerdict::approve, landed("APPROVED", kHead, "U_hubot"), uncertain},
      {ReviewVerdict::approve, {200, "{}", false, nullptr}, uncertain},
      {ReviewVerdict::approve, {410, "", false, nullptr}, uncertain},
      {ReviewVerdict::approve, {500, "", false, nullptr}, uncertain},
      {ReviewVerdict::approve, {302, "", false, nullptr}, uncertain},
      {ReviewVerdict::approve, {422, "", false, nullptr}, rejected(BrokerIssue::accessDenied)},
      {ReviewVerdict::approve, {404, "", false, nullptr}, rejected(BrokerIssue::accessDenied)},
      {ReviewVerdict::approve, {403, "", false, nullptr}, rejected(BrokerIssue::accessDenied)},
      {ReviewVerdict::approve, {403, "", true, nullptr}, rejected(BrokerIssue::throttled)},
      {ReviewVerdict::approve, {429, "", false, nullptr}, rejected(BrokerIssue::throttled)},
      {ReviewVerdict::approve,
       {401, "", false, nullptr},
       rejected(BrokerIssue::cliNotAuthenticated)},
      {ReviewVerdict::approve,
       FakeWire::failing(
           CLIRequestFailure(BrokerIssue::throttled, CLIRequestFailure::Delivery::notDispatched)),
       std::pair{Kind::notSent, BrokerIssue::throttled}},
      {ReviewVerdict::approve,
       FakeWire::failing(
           CLIRequestFailure(BrokerIssue::cliTimedOut, CLIRequestFailure::Delivery::unknown)),
       uncertain},
      {ReviewVerdict::approve, FakeWire::failing(BrokerFailure(BrokerIssue::cliTimedOut)),
       uncertain},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(submit(cases[i].verdict, "Reviewed.", cases[i].answer), cases[i].expected)
        << "case " << i;
  }
}

TEST_F(SubmitReviewTest, SendsThePayloadOnce) {
  EXPECT_EQ(submit(ReviewVerdict::approve, std::nullopt, landed("APPROVED")), std::nullopt);
  const auto requests = wire_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].route, kPull + "/reviews");
  EXPECT_EQ(requests[0].effect, CLIAPIRequest::Effect::approval);
  const js::value body = js::parse(*requests[0].body);
  EXPECT_EQ(body, js::parse(R"({"event": "APPROVE", "commit_id": ")" + kHead + R"("})"));
  EXPECT_FALSE(body.as_object().contains("body"));
}

TEST_F(SubmitReviewTest, InvalidSubmissionsAreNotSent) {
  const auto invalid = std::pair{Kind::notSent, BrokerIssue::responseInvalid};
  using Change = std::function<void(ReviewRow&)>;
  struct Case {
    const char* name;
    ReviewVerdict verdict;
    std::optional<std::string> body;
    Change change;
    Outcome expected;
  };
  const Change none = [](ReviewRow&) {};
  const Case cases[] = {
      {"blank change request", ReviewVerdict::requestChanges, "   ", none, invalid},
      {"change request without body", ReviewVerdict::requestChanges, std::nullopt, none, invalid},
      {"comment without body", ReviewVerdict::comment, std::nullopt, none, invalid},
      {"body too long", ReviewVerdict::approve, std::string(60001, 'x'), none, invalid},
      {"bad repository", ReviewVerdict::approve, std::nullopt,
       [](ReviewRow& row) { row.repository = "not a repository"; },
       std::pair{Kind::notSent, BrokerIssue::repositoryInput}},
      {"bad revision", ReviewVerdict::approve, std::nullopt,
       [](ReviewRow& row) { row.revision = "ABC"; }, invalid},
      {"no number", ReviewVerdict::approve, std::nullopt, [](ReviewRow& row) { row.number = 0; },
       invalid},
      {"no account", ReviewVerdict::approve, std::nullopt,
       [](ReviewRow& row) { row.accountID.reset(); }, invalid},
      {"bad pull id", ReviewVerdict::approve, std::nullopt,
       [](ReviewRow& row) { row.pullID = "PR 42"; }, invalid},
  };
  const ReviewRow original = row_;
  for (const auto& c : cases) {
    row_ = original;
    c.change(row_);
    EXPECT_EQ(submit(c.verdict, c.body, landed("APPROVED")), c.expected) << c.name;
  }
  EXPECT_TRUE(wire_->requests().empty());
  row_ = original;
  EXPECT_EQ(submit(ReviewVerdict::approve, std::string(60000, 'x'), landed("APPROVED")),
            std::nullopt);
}

TEST_F(ReviewSubmissionTest, ReviewLandedLooksForTheAccountsDecisiveReview) {
  auto filler = [](size_t count) {
    // Other accounts' reviews are not validated by this lookup.
    return std::vector<js::value>(count, js::parse(R"({"user": {"login": "ghost"},
        "state": "APPROVED", "commit_id": "abc"})"));
  };
  struct Case {
    const char* name;
    std::vector<js::value> reviews;
    std::optional<bool> landed;
    std::optional<BrokerIssue> issue;
    size_t pagesRead;
  };
  std::vector<js::value> onPageTwo = filler(150);
  onPageTwo.push_back(review("U_viewer", "APPROVED", kHead));
  std::vector<js::value> onPageFive = filler(450);
  onPageFive.push_back(review("U_viewer", "CHANGES_REQUESTED", kHead));
  onPageFive.resize(500, review("U_hubot", "COMMENTED", kHead));
  const Case cases[] = {
      {"approved on page two", onPageTwo, true, std::nullopt, 2},
      {"changes requested on a full fifth page", onPageFive, true, std::nullopt, 5},
      {"approved another revision", {review("U_viewer", "APPROVED", kOld)}, false, std::nullopt, 1},
      {"only commented", {review("U_viewer", "COMMENTED", kHead)}, false, std::nullopt, 1},
      {"dismissed", {review("U_viewer", "DISMISSED", kHead)}, false, std::nullopt, 1},
      {"nothing in 500", filler(500), std::nullopt, BrokerIssue::resultLimit, 5},
  };
  for (const auto& c : cases) {
    wire_ = std::make_shared<FakeWire>();
    gateway_ = GitHubGateway(wire_);
    state_->reviews = c.reviews;
    serve();
    std::optional<bool> landed;
    std::optional<BrokerIssue> issue;
    try {
      landed = testing::runAwaitable(io_, gateway_.reviewLanded(row_));
    } catch (const BrokerFailure& failure) {
      issue = failure.issue();
    }
    EXPECT_EQ(landed, c.landed) << c.name;
    EXPECT_EQ(issue, c.issue) << c.name;
    EXPECT_EQ(wire_->requests().size(), 1 + c.pagesRead) << c.name;
  }
}

TEST_F(ReviewSubmissionTest, ReviewLandedChecksTheAccountFirst) {
  state_->viewers = {"U_hubot"};
  EXPECT_EQ(issueOf([this] { return gateway_.reviewLanded(row_); }),
            BrokerIssue::differentAccounts);
  row_.revision = "not-a-revision";
  EXPECT_EQ(issueOf([this] { return gateway_.reviewLanded(row_); }), BrokerIssue::responseInvalid);
}

}  // namespace
}  // namespace zarvopr
