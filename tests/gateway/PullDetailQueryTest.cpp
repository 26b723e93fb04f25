/*
 * Feeds GraphQL answers through the gateway and compares the PullDetail built from them. A test
 * takes basePull(), changes some fields and passes it to loadPull(), which wraps it with
 * answerFor(), registers it for the GHZarvoPull query and runs pullDetail(). The tests separate
 * three treatments of unusual data: some parts are shortened or left out, others fail the whole
 * detail with responseInvalid, and an answer about a different pull request gives revisionChanged.
 * Event 0 is the opening, built from the pull request's own fields, so timeline events start at
 * index 1.
 */
#include "gateway/PullDetailQuery.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <functional>
#include <memory>
#include <string>

#include "gateway/FakeWire.h"
#include "gateway/GitHubGateway.h"
#include "gateway/QueryTexts.h"
#include "support/RunAwaitable.h"
#include "wire/Failure.h"
#include "wire/Timestamp.h"

namespace zarvopr {
namespace {

namespace js = boost::json;
using Event = PullDetail::Event;
using Kind = PullDetail::Event::Kind;
using Reviewer = PullDetail::Reviewer;
using testing::FakeWire;

constexpr const char* kPullID = "PR_kwDOAbc123";
// Two different valid hashes, so that a test can see which commit ended up in an event's revision.
const std::string kHead = "0123456789abcdef0123456789abcdef01234567";
const std::string kOther = "89abcdef0123456789abcdef0123456789abcdef";

// A pull request as GitHub answers the query, before each test's changes.
js::object basePull() {
  // The id and number match the defaults of load(); changing either one here makes the answer
  // count as another pull request. The timeline is empty, so the detail built from this has the
  // opening event alone.
  return js::parse(R"({
    "id": "PR_kwDOAbc123", "number": 42, "state": "OPEN", "isDraft": false,
    "body": "Adds the cache.", "createdAt": "2024-05-01T10:00:00Z",
    "baseRefName": "main", "headRefName": "feature/cache", "author": {"login": "octocat"},
    "labels": {"nodes": [{"name": "bug", "color": "D73A4A"}]},
    "milestone": {"title": "v2"},
    "assignees": {"nodes": [{"login": "hubot"}]},
    "reviewRequests": {"nodes": []},
    "latestReviews": {"nodes": []},
    "commits": {"totalCount": 3},
    "timelineItems": {"totalCount": 0, "nodes": []}
  })")
      .as_object();
}

js::value answerFor(const js::object& pull) {
  return js::object{{"data", js::object{{"repository", js::object{{"pullRequest", pull}}}}}};
}

// The total is given apart from the nodes because an answer may hold fewer nodes than the pull
// request has events. The detail's earlierEvents comes from the difference.
void setTimeline(js::object& pull, js::array nodes, int64_t total) {
  pull["timelineItems"] = js::object{{"totalCount", total}, {"nodes", std::move(nodes)}};
}

class PullDetailQueryTest : public ::testing::Test {
 protected:
  PullDetail load(const js::value& answer, int64_t number = 42, std::string pullID = kPullID) {
    // Registers the answer anew on each call, so a test can load one answer after another over the
    // same wire and gateway.
    wire_->onGraphQL("GHZarvoPull", FakeWire::json(answer));
    return testing::runAwaitable(
        io_, gateway_.pullDetail(RepositoryName::canonical("octo-org/api"), number, pullID));
  }
  PullDetail loadPull(const js::object& pull) { return load(answerFor(pull)); }

  // Returns the issue load() failed with. A load that succeeds marks the test as failed, and busy
  // is then just a filler that no test here expects.
  BrokerIssue failureOf(const js::value& answer, int64_t number = 42,
                        std::string pullID = kPullID) {
    try {
      load(answer, number, std::move(pullID));
    } catch (const BrokerFailure& failure) {
      return failure.issue();
    }
    ADD_FAILURE() << "no failure";
    return BrokerIssue::busy;
  }

  boost::asio::io_context io_;
  std::shared_ptr<FakeWire> wire_ = std::make_shared<FakeWire>();
  GitHubGateway gateway_{wire_};
};

TEST_F(PullDetailQueryTest, SendsTheQueryWithItsVariables) {
  loadPull(basePull());
  const auto requests = wire_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  const js::value body = js::parse(*requests[0].body);
  EXPECT_EQ(body.at("query").as_string(), queries::pull());
  // The repository name is split into owner and name. The pull request's id is not sent; it is
  // compared with the id in the answer instead.
  EXPECT_EQ(body.at("variables"),
            js::parse(R"({"owner": "octo-org", "name": "api", "number": 42})"));
}

TEST_F(PullDetailQueryTest, QueryAliasesTheMergedCommitAndEndsWithoutNewline) {
  const std::string text = queries::pull();
  // The alias makes the merged commit arrive as mergeCommit, the key that the MergedEvent nodes in
  // these tests use.
  EXPECT_NE(
      text.find("... on MergedEvent { id actor { login } createdAt mergeCommit: commit { oid } }"),
      std::string::npos);
  // Searching backwards from position 0 can match just at the very start. The operation name has
  // to stay the one load() registers its answer under.
  EXPECT_EQ(text.rfind("query GHZarvoPull(", 0), 0u);
  EXPECT_EQ(text.back(), '}');
}

TEST_F(PullDetailQueryTest, ReadsThePullRequestAndTheOpenedEvent) {
  js::object pull = basePull();
  pull["state"] = "MERGED";
  pull["isDraft"] = true;
  // Over-long names are cut, not refused: 300 characters become 255 here, and the milestone's 256
  // lose one.
  pull["baseRefName"] = std::string(300, 'b');
  pull["milestone"] = js::object{{"title", std::string(256, 'm')}};
  // An assignee whose login is null or not well formed, like "bad.login", is skipped without
  // failing the others. The [bot] suffix is accepted.
  pull["assignees"] = js::parse(
      R"({"nodes": [{"login": "hubot"}, {"login": "bad.login"}, {"login": null},
                    {"login": "dependabot[bot]"}]})");
  const PullDetail detail = loadPull(pull);

  EXPECT_EQ(detail.backend, "gh-cli-v6");
  EXPECT_EQ(detail.pullID, kPullID);
  EXPECT_EQ(detail.repository, "octo-org/api");
  EXPECT_EQ(detail.number, 42);
  EXPECT_EQ(detail.state, PullDetail::State::merged);
  EXPECT_TRUE(detail.isDraft);
  EXPECT_EQ(detail.baseRef, std::string(255, 'b'));
  EXPECT_EQ(detail.headRef, "feature/cache");
  EXPECT_EQ(detail.milestone, std::string(255, 'm'));
  EXPECT_EQ(detail.assignees, (std::vector<std::string>{"hubot", "dependabot[bot]"}));
  EXPECT_EQ(detail.commitCount, 3);
  ASSERT_EQ(detail.events.size(), 1u);
  // The whole event is compared, so fields not set here, such as subject or revision, must have
  // kept their defaults.
  Event opened;
  opened.id = "opened:PR_kwDOAbc123";
  opened.kind = Kind::opened;
  opened.actor = "octocat";
  opened.date = parseInternetDateTime("2024-05-01T10:00:00Z", false);
  opened.text = "Adds the cache.";
  EXPECT_EQ(detail.events[0], opened);
}

TEST_F(PullDetailQueryTest, BuildsOneEventPerTimelineKind) {
  js::object pull = basePull();
  // Several nodes carry a special case. The review has two dates and a negative comment count. The
  // commit has no linked user, just a name. One requested reviewer is a team, another a user. The
  // reopening has no actor, and the dismissal has a malformed login and date. SubscribedEvent and
  // null produce no event.
  const std::string nodes = R"([
    {"__typename": "IssueComment", "id": "IC_1", "author": {"login": "alice"},
     "createdAt": "2024-05-02T10:00:00Z", "body": "Nice."},
    {"__typename": "PullRequestReview", "id": "PRR_1", "author": {"login": "bob"},
     "createdAt": "2024-05-02T11:00:00Z", "submittedAt": "2024-05-02T11:05:00Z",
     "state": "CHANGES_REQUESTED", "body": "Please split.", "comments": {"totalCount": -2}},
    {"__typename": "PullRequestCommit", "id": "PRC_1",
     "commit": {"oid": ")" + kHead +
                            R"(", "messageHeadline": "Add cache",
                "committedDate": "2024-05-02T12:00:00Z",
                "author": {"name": "Octo Cat", "user": null}}},
    {"__typename": "ReviewRequestedEvent", "id": "RRE_1", "actor": {"login": "octocat"},
     "createdAt": "2024-05-02T13:00:00Z",
     "requestedReviewer": {"__typename": "Team", "name": "Core", "slug": "core"}},
    {"__typename": "ReviewRequestRemovedEvent", "id": "RRRE_1", "actor": {"login": "octocat"},
     "createdAt": "2024-05-02T13:30:00Z",
     "requestedReviewer": {"__typename": "User", "login": "carol"}},
    {"__typename": "ReadyForReviewEvent", "id": "RFR_1", "actor": {"login": "octocat"},
     "createdAt": "2024-05-02T14:00:00Z"},
    {"__typename": "ConvertToDraftEvent", "id": "CTD_1", "actor": {"login": "octocat"},
     "createdAt": "2024-05-02T14:30:00Z"},
    {"__typename": "HeadRefForcePushedEvent", "id": "HRFP_1", "actor": {"login": "octocat"},
     "createdAt": "2024-05-02T15:00:00Z", "afterCommit": {"oid": ")" +
                            kOther + R"("}},
    {"__typename": "LabeledEvent", "id": "LE_1", "actor": {"login": "octocat"},
     "createdAt": "2024-05-02T15:30:00Z", "label": {"name": "bug", "color": "D73A4A"}},
    {"__typename": "UnlabeledEvent", "id": "UE_1", "actor": {"login": "octocat"},
     "createdAt": "2024-05-02T16:00:00Z", "label": {"name": "wip", "color": "12345"}},
    {"__typename": "AssignedEvent", "id": "AE_1", "actor": {"login": "octocat"},
     "createdAt": "2024-05-02T16:30:00Z", "assignee": {"__typename": "Bot", "login": "dependabot[bot]"}},
    {"__typename": "MergedEvent", "id": "ME_1", "actor": {"login": "octocat"},
     "createdAt": "2024-05-02T17:00:00Z", "mergeCommit": {"oid": ")" +
                            kOther + R"("}},
    {"__typename": "ClosedEvent", "id": "CE_1", "actor": {"login": "octocat"},
     "createdAt": "2024-05-02T17:00:01Z"},
    {"__typename": "ReopenedEvent", "id": "RE_1", "actor": null, "createdAt": "2024-05-02T18:00:00Z"},
    {"__typename": "ReviewDismissedEvent", "id": "RDE_1", "actor": {"login": "bad_login"},
     "createdAt": "yesterday"},
    {"__typename": "SubscribedEvent", "id": "SE_1"},
    null
  ])";
  // The total equals the 17 nodes, of which 15 become events. That earlierEvents is still 0 shows
  // that skipped nodes count as returned: counting just the events kept would give 2.
  setTimeline(pull, js::parse(nodes).as_array(), 17);
  const PullDetail detail = loadPull(pull);

  auto at = [](const char* text) { return parseInternetDateTime(text, false); };
  // Sets what the kinds have in common. The lines after each call add that kind's own fields, and
  // the rest must stay at their defaults.
  auto event = [](std::string id, Kind kind, std::optional<std::string> actor,
                  std::optional<Date> date) {
    Event e;
    e.id = std::move(id);
    e.kind = kind;
    e.actor = std::move(actor);
    e.date = date;
    return e;
  };
  std::vector<Event> expected;
  expected.push_back(event("IC_1", Kind::comment, "alice", at("2024-05-02T10:00:00Z")));
  expected.back().text = "Nice.";
  // The date is submittedAt, five minutes after createdAt.
  expected.push_back(event("PRR_1", Kind::review, "bob", at("2024-05-02T11:05:00Z")));
  expected.back().reviewState = ViewerReview::State::changesRequested;
  expected.back().text = "Please split.";
  // A negative count is raised to 0; EventDetailsFallBackOrStayAbsent shows that a null one stays
  // absent.
  expected.back().codeComments = 0;
  // With no GitHub user linked to the commit, the author's plain name serves as the actor.
  expected.push_back(event("PRC_1", Kind::commit, "Octo Cat", at("2024-05-02T12:00:00Z")));
  expected.back().text = "Add cache";
  expected.back().revision = kHead;
  expected.push_back(event("RRE_1", Kind::reviewRequested, "octocat", at("2024-05-02T13:00:00Z")));
  // A team is shown by its name, not its slug; a user or bot is shown by login.
  expected.back().subject = "Core";
  expected.push_back(
      event("RRRE_1", Kind::reviewRequestRemoved, "octocat", at("2024-05-02T13:30:00Z")));
  expected.back().subject = "carol";
  expected.push_back(event("RFR_1", Kind::readyForReview, "octocat", at("2024-05-02T14:00:00Z")));
  expected.push_back(event("CTD_1", Kind::convertedToDraft, "octocat", at("2024-05-02T14:30:00Z")));
  expected.push_back(event("HRFP_1", Kind::forcePushed, "octocat", at("2024-05-02T15:00:00Z")));
  expected.back().revision = kOther;
  expected.push_back(event("LE_1", Kind::labeled, "octocat", at("2024-05-02T15:30:00Z")));
  expected.back().subject = "bug";
  expected.back().subjectColor = "d73a4a";
  // A colour that is not six hex digits is dropped; the label name stays.
  expected.push_back(event("UE_1", Kind::unlabeled, "octocat", at("2024-05-02T16:00:00Z")));
  expected.back().subject = "wip";
  expected.push_back(event("AE_1", Kind::assigned, "octocat", at("2024-05-02T16:30:00Z")));
  expected.back().subject = "dependabot[bot]";
  expected.push_back(event("ME_1", Kind::merged, "octocat", at("2024-05-02T17:00:00Z")));
  expected.back().revision = kOther;
  expected.push_back(event("CE_1", Kind::closed, "octocat", at("2024-05-02T17:00:01Z")));
  expected.push_back(event("RE_1", Kind::reopened, std::nullopt, at("2024-05-02T18:00:00Z")));
  // The malformed login and date are left out, but the event itself stays.
  expected.push_back(event("RDE_1", Kind::reviewDismissed, std::nullopt, std::nullopt));

  // One more than the timeline gives, for the opening event at index 0; hence the shift by one
  // below.
  ASSERT_EQ(detail.events.size(), expected.size() + 1);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(detail.events[i + 1], expected[i]) << "event " << i + 1;
  }
  EXPECT_EQ(detail.earlierEvents, 0);
}

TEST_F(PullDetailQueryTest, EventDetailsFallBackOrStayAbsent) {
  js::object pull = basePull();
  // The first review lacks an id and a submission date, its body is blank and its comments are
  // null. The pending review and the one without a state give no event. That leaves four of the
  // six nodes, and five events with the opening.
  const std::string nodes = R"([
    {"__typename": "PullRequestReview", "author": {"login": "bob"},
     "createdAt": "2024-05-02T11:00:00Z", "submittedAt": null, "state": "COMMENTED",
     "body": " \n ", "comments": null},
    {"__typename": "PullRequestReview", "id": "PRR_p", "author": {"login": "bob"},
     "createdAt": "2024-05-02T11:00:00Z", "state": "PENDING", "body": "draft"},
    {"__typename": "PullRequestReview", "id": "PRR_n", "author": {"login": "bob"}},
    {"__typename": "PullRequestCommit", "id": "PRC_2",
     "commit": {"oid": ")" + kHead +
                            R"(", "author": {"name": ")" + std::string(120, 'n') +
                            R"(", "user": {"login": "octocat"}}}},
    {"__typename": "PullRequestCommit", "id": "PRC_3",
     "commit": {"oid": ")" + kHead +
                            R"(", "author": {"name": ")" + std::string(120, 'n') + R"("}}},
    {"__typename": "MergedEvent", "id": ")" +
                            std::string(250, 'x') + R"(", "createdAt": "2024-05-02T17:00:00Z"}
  ])";
  setTimeline(pull, js::parse(nodes).as_array(), 6);
  const PullDetail detail = loadPull(pull);

  ASSERT_EQ(detail.events.size(), 5u);
  const Event& review = detail.events[1];
  EXPECT_EQ(review.id.size(), 36u);  // a generated UUID
  // submittedAt is null, so createdAt takes its place.
  EXPECT_EQ(review.date, parseInternetDateTime("2024-05-02T11:00:00Z", false));
  EXPECT_EQ(review.reviewState, ViewerReview::State::commented);
  EXPECT_EQ(review.text, std::nullopt);
  EXPECT_EQ(review.codeComments, std::nullopt);
  // The linked user's login wins over the commit author's name. This commit also has no
  // committedDate, so its event has no date.
  EXPECT_EQ(detail.events[2].actor, "octocat");
  EXPECT_EQ(detail.events[2].date, std::nullopt);
  // Without a linked user the 120-character name is used, cut to 100.
  EXPECT_EQ(detail.events[3].actor, std::string(100, 'n'));
  EXPECT_EQ(detail.events[4].id, std::string(200, 'x'));
  // A merge that names no commit simply has no revision. A malformed hash there would fail the
  // whole detail instead.
  EXPECT_EQ(detail.events[4].revision, std::nullopt);
}

// items is how many events the pull request has, nodes how many of the newest the answer returns,
// and total what the answer claims. Expected are events, which is nodes plus the opening, and
// earlier, which is total less nodes but at least 0: 250 - 100 gives 150.
struct WindowCase {
  size_t items;
  size_t nodes;
  int64_t total;
  size_t events;
  int64_t earlier;
};

TEST_F(PullDetailQueryTest, TimelineWindowCountsEarlierEvents) {
  const WindowCase cases[] = {
      {250, 100, 250, 101, 150},
      {40, 40, 40, 41, 0},
      {3, 3, 1, 4, 0},  // a total below the nodes returned never goes negative
  };
  for (const auto& c : cases) {
    js::array nodes;
    for (size_t i = 0; i < c.nodes; ++i) {
      // Ids continue from the items left out, so with 250 items and 100 nodes they run from IC_150
      // to IC_249. The check on the last event then shows that the answer's order is kept.
      nodes.push_back(js::object{{"__typename", "IssueComment"},
                                 {"id", "IC_" + std::to_string(c.items - c.nodes + i)},
                                 {"body", "comment"}});
    }
    js::object pull = basePull();
    setTimeline(pull, std::move(nodes), c.total);
    const PullDetail detail = loadPull(pull);
    EXPECT_EQ(detail.events.size(), c.events) << c.items;
    EXPECT_EQ(detail.earlierEvents, c.earlier) << c.items;
    EXPECT_EQ(detail.events.back().id, "IC_" + std::to_string(c.items - 1));
  }
}

TEST_F(PullDetailQueryTest, ReviewersFromRequestsThenLatestReviews) {
  js::object pull = basePull();
  const std::string longName(120, 'T');
  // Left out are the team without a name, the null reviewer and the login with a space. A reviewer
  // without a type is taken as a user, as "mona" shows. The first team's name is cut to 100
  // characters and its slug "Platform" is dropped, while "core-team_2" is kept.
  pull["reviewRequests"] = js::parse(R"({"nodes": [
    {"requestedReviewer": {"__typename": "Team", "name": ")" +
                                     longName +
                                     R"(", "slug": "Platform"}},
    {"requestedReviewer": {"__typename": "Team", "slug": "nameless"}},
    {"requestedReviewer": null},
    {"requestedReviewer": {"__typename": "User", "login": "Alice"}},
    {"requestedReviewer": {"__typename": "User", "login": "not valid"}},
    {"requestedReviewer": {"__typename": "Bot", "login": "dependabot[bot]"}},
    {"requestedReviewer": {"login": "mona"}},
    {"requestedReviewer": {"__typename": "Team", "name": "Core", "slug": "core-team_2"}}
  ]})");
  // Reviews add just people not yet listed, compared without regard to case: "alice" was already
  // requested as "Alice", and the second "Dave" repeats the first. The pull request's own author,
  // a pending review and a review without an author are skipped. The user "core" is still added,
  // since the requested "Core" is a team.
  pull["latestReviews"] = js::parse(R"({"nodes": [
    {"author": {"login": "alice"}, "state": "APPROVED"},
    {"author": {"login": "OctoCat"}, "state": "APPROVED"},
    {"author": {"login": "carol"}, "state": "PENDING"},
    {"author": null, "state": "APPROVED"},
    {"author": {"login": "dave"}, "state": "CHANGES_REQUESTED"},
    {"author": {"login": "Dave"}, "state": "COMMENTED"},
    {"author": {"login": "erin"}, "state": "DISMISSED"},
    {"author": {"login": "core"}, "state": "COMMENTED"}
  ]})");
  const PullDetail detail = loadPull(pull);

  // Requested reviewers come first, then those added from reviews, each group in the order of the
  // answer.
  const std::vector<Reviewer> expected = {
      {std::string(100, 'T'), true, Reviewer::Status::requested, std::nullopt},
      {"Alice", false, Reviewer::Status::requested, std::nullopt},
      {"dependabot[bot]", false, Reviewer::Status::requested, std::nullopt},
      {"mona", false, Reviewer::Status::requested, std::nullopt},
      {"Core", true, Reviewer::Status::requested, "core-team_2"},
      {"dave", false, Reviewer::Status::changesRequested, std::nullopt},
      {"erin", false, Reviewer::Status::dismissed, std::nullopt},
      {"core", false, Reviewer::Status::commented, std::nullopt},
  };
  EXPECT_EQ(detail.reviewers, expected);
}

TEST_F(PullDetailQueryTest, LabelsKeepValidColoursLowerCased) {
  js::object pull = basePull();
  // Here a colour that is not six hex digits drops the whole label, unlike in a labelled event,
  // where the name survives. "#12345" has the right length, but # is no hex digit. The
  // 101-character name loses one.
  pull["labels"] = js::parse(R"({"nodes": [
    {"name": "bug", "color": "D73A4A"}, {"name": "short", "color": "12345"},
    {"name": "hash", "color": "#12345"}, {"name": ")" +
                             std::string(101, 'L') +
                             R"(", "color": "a2eeef"}
  ]})");
  const PullDetail detail = loadPull(pull);
  const std::vector<PullDetail::Label> expected = {{"bug", "d73a4a"},
                                                   {std::string(100, 'L'), "a2eeef"}};
  EXPECT_EQ(detail.labels, expected);
}

TEST_F(PullDetailQueryTest, BodyRuleCountsGraphemeClusters) {
  // Each of these takes three bytes, so a limit counted in bytes or code points would cut the text
  // of 20,000 of them, which has to come through whole.
  const std::string accented = "e\xCC\x81";  // one character, two code points
  struct Case {
    std::string body;
    std::optional<std::string> text;
    bool truncated;
  };
  std::string long20001(20001, 'a');
  std::string accented20000;
  for (int i = 0; i < 20000; ++i) accented20000 += accented;
  // The limit is 20,000 characters, and the flag is set when something was cut: adding "b" makes
  // 20,001, and just the "b" goes. Text made of white space alone counts as absent, but padding
  // around real text is kept.
  const Case cases[] = {
      {long20001, std::string(20000, 'a'), true}, {accented20000, accented20000, false},
      {accented20000 + "b", accented20000, true}, {" \n\t ", std::nullopt, false},
      {"  padded  ", "  padded  ", false},
  };
  for (const auto& c : cases) {
    js::object pull = basePull();
    pull["body"] = c.body;
    // The same text is both the description and a comment, so the opening event and a timeline
    // event are held to one rule.
    setTimeline(pull, js::array{js::object{{"__typename", "IssueComment"}, {"body", c.body}}}, 1);
    const PullDetail detail = loadPull(pull);
    ASSERT_EQ(detail.events.size(), 2u);
    for (const Event& event : detail.events) {
      EXPECT_EQ(event.text, c.text) << c.body.size();
      EXPECT_EQ(event.textTruncated, c.truncated) << c.body.size();
    }
  }
}

TEST_F(PullDetailQueryTest, DatesParseOrAreLeftOut) {
  // Whole and fractional seconds are both accepted, and an offset is converted: 12:00 at +02:00 is
  // 10:00 UTC. A fraction without digits, a date without a time and an over-long text give no
  // date, yet the detail still loads.
  const std::pair<std::string, std::optional<Date>> cases[] = {
      {"2024-05-01T10:00:00Z", parseInternetDateTime("2024-05-01T10:00:00Z", false)},
      {"2024-05-01T10:00:00.123Z", parseInternetDateTime("2024-05-01T10:00:00.123Z", true)},
      {"2024-05-01T12:00:00+02:00", parseInternetDateTime("2024-05-01T10:00:00Z", false)},
      {"2024-05-01T10:00:00.Z", std::nullopt},
      {"2024-05-01", std::nullopt},
      {"2024-05-01T10:00:00Z" + std::string(21, ' '), std::nullopt},  // 41 characters
  };
  for (const auto& [text, date] : cases) {
    js::object pull = basePull();
    pull["createdAt"] = text;
    EXPECT_EQ(loadPull(pull).events[0].date, date) << text;
  }
}

// A number of 0 and an id with a space or no characters are refused before anything is sent, even
// though a good answer is waiting.
TEST_F(PullDetailQueryTest, RefusesBadRequestsBeforeSending) {
  EXPECT_EQ(failureOf(answerFor(basePull()), 0), BrokerIssue::responseInvalid);
  EXPECT_EQ(failureOf(answerFor(basePull()), 42, "PR with space"), BrokerIssue::responseInvalid);
  EXPECT_EQ(failureOf(answerFor(basePull()), 42, ""), BrokerIssue::responseInvalid);
  EXPECT_TRUE(wire_->requests().empty());
}

TEST_F(PullDetailQueryTest, AnswersThatFailTheWholeDetail) {
  using Change = std::function<void(js::object&)>;
  // Builds a change that makes the given node the whole timeline. The text is captured by value
  // because the returned function is called long after this one has ended.
  auto node = [](std::string text) {
    return [text](js::object& pull) { setTimeline(pull, js::array{js::parse(text)}, 1); };
  };
  const std::string upper = "0123456789ABCDEF0123456789abcdef01234567";
  // A different id or number means another pull request was read, hence revisionChanged; every
  // other case is responseInvalid. Missing or mistyped fields and malformed hashes fail the detail
  // even inside a single timeline node. That is stricter than for logins, dates and a review's
  // comment count, which are dropped or corrected.
  const std::pair<Change, BrokerIssue> cases[] = {
      {[](js::object& pull) { pull["id"] = "PR_other"; }, BrokerIssue::revisionChanged},
      {[](js::object& pull) { pull["number"] = 43; }, BrokerIssue::revisionChanged},
      {[](js::object& pull) { pull["state"] = "DRAFT"; }, BrokerIssue::responseInvalid},
      {[](js::object& pull) {
         pull["commits"] = js::object{{"totalCount", -1}};
       },
       BrokerIssue::responseInvalid},
      {[](js::object& pull) { setTimeline(pull, {}, -1); }, BrokerIssue::responseInvalid},
      {[](js::object& pull) {
         // One node more than the 100 that the window test accepts. The total agrees with the
         // nodes, so their number alone causes the refusal.
         js::array nodes(101, js::object{{"__typename", "ClosedEvent"}});
         setTimeline(pull, nodes, 101);
       },
       BrokerIssue::responseInvalid},
      {[](js::object& pull) { pull.erase("baseRefName"); }, BrokerIssue::responseInvalid},
      {[](js::object& pull) { pull["isDraft"] = "no"; }, BrokerIssue::responseInvalid},
      {[](js::object& pull) { pull["labels"] = js::parse(R"({"nodes": [{"name": "x"}]})"); },
       BrokerIssue::responseInvalid},
      {node(R"({"id": "IC_1", "body": "no type"})"), BrokerIssue::responseInvalid},
      {node(R"({"__typename": "IssueComment", "body": 5})"), BrokerIssue::responseInvalid},
      {node(R"({"__typename": "PullRequestCommit", "id": "PRC_1"})"), BrokerIssue::responseInvalid},
      {node(R"({"__typename": "PullRequestCommit", "commit": {"oid": ")" + upper + R"("}})"),
       BrokerIssue::responseInvalid},
      {node(R"({"__typename": "HeadRefForcePushedEvent", "afterCommit": {"oid": "abc"}})"),
       BrokerIssue::responseInvalid},
      {node(R"({"__typename": "MergedEvent", "mergeCommit": {"oid": ")" + upper + R"("}})"),
       BrokerIssue::responseInvalid},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Each change is applied to a new pull request, so an earlier case cannot cause a later
    // failure.
    js::object pull = basePull();
    cases[i].first(pull);
    EXPECT_EQ(failureOf(answerFor(pull)), cases[i].second) << "case " << i;
  }
}

TEST_F(PullDetailQueryTest, MissingRepositoryOrPullRequestIsNotFound) {
  // A null repository, a null pull request and a missing pullRequest key are treated alike: they
  // mean not found, not a malformed answer.
  EXPECT_EQ(failureOf(js::parse(R"({"data": {"repository": null}})")), BrokerIssue::githubNotFound);
  EXPECT_EQ(failureOf(js::parse(R"({"data": {"repository": {"pullRequest": null}}})")),
            BrokerIssue::githubNotFound);
  EXPECT_EQ(failureOf(js::parse(R"({"data": {"repository": {}}})")), BrokerIssue::githubNotFound);
}

}  // namespace
}  // namespace zarvopr
