/*
 * Checks how GitHub pull request metadata is fetched in batches, decoded, and turned into review
 * rows. The helpers build small JSON answers, pass them through the real decoders and hand the
 * result to the function under test, so a malformed shape fails at decoding and a bad value fails
 * later. The fetch tests drive a gateway over a fake wire and then inspect the requests it
 * recorded. The row tests go from single derivations (build status, review request, completeness,
 * viewer review) to whole rows. The last tests run a stored answer through the same path, intact
 * and with one value replaced at a time.
 */
#include "gateway/PullMetadata.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "gateway/FakeWire.h"
#include "gateway/GatewayTestSupport.h"
#include "gateway/GitHubGateway.h"
#include "gateway/QueryTexts.h"
#include "support/RunAwaitable.h"
#include "wire/Failure.h"
#include "wire/Timestamp.h"

namespace zarvopr {
namespace {

namespace json = boost::json;
using testing::FakeWire;
using testing::hasPosition;
using testing::replacedAt;

// Both commit ids are forty hex digits, so a test that swaps one for the other fails on the value
// and not on the format. A malformed id such as "abc" is a separate case in the viewer review
// test.
constexpr std::string_view kHead = "0123456789abcdef0123456789abcdef01234567";
constexpr std::string_view kOtherCommit = "fedcba9876543210fedcba9876543210fedcba98";
constexpr std::string_view kLogin = "octocat";
// Optional because the functions under test accept an unknown account. Passing std::nullopt
// instead yields no review request id, no viewer review, and authorship judged by login.
const std::optional<std::string> kViewer = "U_kgDOAAviewer";

// Dereferences the parse result unchecked, so the argument must be a readable timestamp. Tests of
// unreadable times put the raw text into the JSON instead.
Date at(std::string_view timestamp) { return *parseTimestamp(timestamp); }

// Returns the issue of a BrokerFailure, or nothing when the action completes. An empty result
// never equals a BrokerIssue, so comparing the two also fails when nothing was thrown. Other
// exception types pass through and fail the test.
std::optional<BrokerIssue> issueOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const BrokerFailure& failure) {
    return failure.issue();
  }
  return std::nullopt;
}

// Builds a commits connection with one commit whose rollup lists no contexts and says there is no
// further page. completenessFor reads that as complete, so tests that expect unavailable must
// change the commit or the rollup.
json::object commitsAt(std::string_view oid, std::string_view state = "SUCCESS") {
  json::object commit{
      {"oid", oid},
      {"statusCheckRollup",
       {{"state", state},
        {"contexts", {{"pageInfo", {{"hasNextPage", false}}}, {"nodes", json::array{}}}}}}};
  return {{"nodes", json::array{{{"commit", std::move(commit)}}}}};
}

// Without a reviewer the id key is left out altogether, which is how the team and the bot in the
// scan test are made. The time is copied as given, so text like "yesterday" gets past decoding and
// is judged by statusAndRequest.
json::value requestEvent(std::string_view id, std::string_view createdAt,
                         std::optional<std::string> reviewer = kViewer,
                         std::string_view type = "User") {
  json::object person{{"__typename", type}};
  if (reviewer) person["id"] = *reviewer;
  return json::object{{"id", id}, {"createdAt", createdAt}, {"requestedReviewer", person}};
}

// Decodes right away, so callers get the same type that production code passes on. The rollup
// state is SUCCESS, which lets a test tell a kept build status from one that fell back to unknown.
GitHubPullMetadata metadataWith(json::array events, std::string_view oid = kHead) {
  return decodePullMetadata(
      json::object{{"commits", commitsAt(oid)}, {"timelineItems", {{"nodes", std::move(events)}}}});
}

// --- the metadata query ---

struct MetadataQueryTest : ::testing::Test {
  // Members are initialised in declaration order, and the gateway takes the wire, so the wire must
  // stay declared before it. The test keeps its own pointer to the wire to set answers and read
  // back the requests.
  boost::asio::io_context io;
  std::shared_ptr<FakeWire> wire = std::make_shared<FakeWire>();
  GitHubGateway gateway{wire};

  // A node with what the metadata decoder needs; taking headRefOid away makes the fetch fail with
  // responseInvalid, as a case below shows.
  static json::value node(std::string_view id) {
    return json::object{{"id", id},
                        {"number", 7},
                        {"repository", {{"nameWithOwner", "Octo/Repo"}, {"isArchived", false}}},
                        {"headRefOid", kHead},
                        {"commits", commitsAt(kHead)}};
  }
  // Answers every requested id, in reverse, as GitHub does not promise order.
  void answerAll() {
    wire->onGraphQL("GHZarvoPullMetadata", [](const CLIAPIRequest& request) {
      json::array nodes;
      // Held in a local so that the array the loop walks stays alive for the whole loop.
      auto variables = FakeWire::variablesOf(request);
      for (const auto& id : variables.at("ids").as_array()) {
        // Inserting at the front turns a batch PR_1000 to PR_1024 into an answer that starts with
        // PR_1024. A fetch that paired answers with ids by position would then return the wrong
        // nodes.
        nodes.insert(nodes.begin(), node(id.as_string()));
      }
      return FakeWire::json({{"data", {{"nodes", nodes}}}});
    });
  }
  // Runs the coroutine to its end on io and lets its failures out as exceptions, which issueOf
  // relies on. The last argument is the same flag that selects the query text in
  // queries::pullMetadata(false).
  std::map<std::string, PullMetadataNode> fetch(std::vector<std::string> ids) {
    return testing::runAwaitable(io, fetchPullMetadata(gateway, std::move(ids), "octocat", false));
  }
};

TEST_F(MetadataQueryTest, SendsSortedBatchesOfTwentyFiveOneAfterAnother) {
  answerAll();
  std::vector<std::string> ids;
  // Starting at 1000 gives every id four digits, so text order and number order agree. With 1 to
  // 60, "PR_10" would sort before "PR_2" and the expected list would need sorting first.
  for (int i = 0; i < 60; ++i) ids.push_back("PR_" + std::to_string(1000 + i));
  // Copied before the repeat and the shuffle, so it is the sorted list without duplicates that the
  // requests should spell out.
  std::vector<std::string> sent = ids;
  ids.push_back("PR_1003");  // repeats are asked for once
  // The fixed seed gives the same shuffled order on every run of a build, so a failure can be
  // repeated.
  std::shuffle(ids.begin(), ids.end(), std::mt19937(7));

  auto nodes = fetch(ids);

  EXPECT_EQ(nodes.size(), 60u);
  auto requests = wire->requests();
  ASSERT_EQ(requests.size(), 3u);
  std::vector<std::string> asked;
  std::vector<size_t> sizes;
  for (const auto& request : requests) {
    EXPECT_EQ(request.route, "/graphql");
    auto variables = FakeWire::variablesOf(request);
    EXPECT_EQ(variables.at("viewer"), "octocat");
    sizes.push_back(variables.at("ids").as_array().size());
    // Ids are gathered across requests in sending order. Comparing the whole list with sent
    // therefore proves sorting over all batches, not just inside each one.
    for (const auto& id : variables.at("ids").as_array()) asked.emplace_back(id.as_string());
    auto body = json::parse(*request.body).as_object();
    EXPECT_EQ(body.at("query").as_string(), queries::pullMetadata(false));
  }
  // The 61 ids hold one repeat, leaving 60, which split into 25, 25 and 10. If the repeat were
  // removed after batching or not at all, the sizes or the id list would differ.
  EXPECT_EQ(sizes, (std::vector<size_t>{25, 25, 10}));
  EXPECT_EQ(asked, sent);
  EXPECT_EQ(nodes.at("PR_1042").nameWithOwner, "Octo/Repo");
  EXPECT_EQ(nodes.at("PR_1042").headRefOid, kHead);
}

TEST_F(MetadataQueryTest, NoIdsNoRequestAndMalformedIdsNothingSent) {
  // An empty list gives an empty result without a request. The last check in this test covers all
  // three calls, so none of them may reach the wire.
  EXPECT_TRUE(fetch({}).empty());
  // The first id is well formed, so this shows that one bad id stops the whole call before
  // anything is sent, instead of being dropped from the batch.
  EXPECT_EQ(issueOf([&] { fetch({"PR_1", "not an id"}); }), BrokerIssue::responseInvalid);
  // Here the characters are fine and the length of 201 is what gets the id refused.
  EXPECT_EQ(issueOf([&] { fetch({"PR_1", std::string(201, 'a')}); }), BrokerIssue::responseInvalid);
  EXPECT_TRUE(wire->requests().empty());
}

TEST_F(MetadataQueryTest, AnswerMustMatchTheBatchOneToOne) {
  std::vector<std::string> batch;
  // Exactly 25 ids fill one batch, so each fetch below makes a single request and a single
  // prepared answer is enough.
  for (int i = 0; i < 25; ++i) batch.push_back("PR_" + std::to_string(100 + i));
  // Starts from a correct answer and lets the case spoil one thing, so the expected failure can
  // come from nothing else.
  auto answered = [&](std::function<void(json::array&)> change) {
    json::array nodes;
    for (const auto& id : batch) nodes.push_back(node(id));
    change(nodes);
    return FakeWire::json({{"data", {{"nodes", nodes}}}});
  };
  // The unrequested id and the repeated id keep the count at 25, so comparing sizes would miss
  // them. In the repeat case n[3] becomes PR_100, which n[0] already is, and PR_103 goes
  // unanswered. The rate limit case must keep its own issue, throttled, and not be reported as a
  // missing node list.
  struct Case {
    std::string label;
    FakeWire::Answer answer;
    BrokerIssue expected;
  } cases[] = {
      {"24 nodes", answered([](json::array& n) { n.pop_back(); }), BrokerIssue::responseInvalid},
      {"a null node", answered([](json::array& n) { n[3] = nullptr; }),
       BrokerIssue::responseInvalid},
      {"an unrequested id", answered([](json::array& n) { n[3] = node("PR_999"); }),
       BrokerIssue::responseInvalid},
      {"an id twice", answered([](json::array& n) { n[3] = node("PR_100"); }),
       BrokerIssue::responseInvalid},
      {"no nodes", FakeWire::json({{"data", json::object{}}}), BrokerIssue::responseInvalid},
      {"an undecodable node",
       answered([](json::array& n) { n[0].as_object().erase("headRefOid"); }),
       BrokerIssue::responseInvalid},
      {"rate limited",
       FakeWire::json({{"data", nullptr}, {"errors", {{{"type", "RATE_LIMITED"}}}}}),
       BrokerIssue::throttled},
  };
  for (const auto& c : cases) {
    // Sets the answer anew for each case under the same operation name. The cases count on this
    // one being served, since the last expects a different issue from the others.
    wire->onGraphQL("GHZarvoPullMetadata", c.answer);
    EXPECT_EQ(issueOf([&] { fetch(batch); }), c.expected) << c.label;
  }
}

// --- decoding ---

TEST(PullMetadataDecodingTest, RequiredMembersAndLenientDeployment) {
  // The rollup is present but has no state, which is refused. A commit with no rollup at all is
  // accepted and later gives an unknown build status.
  json::object rollupWithout{
      {"nodes",
       json::array{{{"commit", {{"oid", kHead}, {"statusCheckRollup", json::object{}}}}}}}};
  // Absent and null members are accepted, but a commits or timelineItems object that is present
  // must carry its nodes. viewerReviews may lack them. Within the timeline a null event decodes,
  // while an event object without createdAt does not. A deployment of the wrong type is tolerated
  // even though a context name of the wrong type is not.
  struct Case {
    std::string label;
    json::object metadata;
    bool decodes;
  } cases[] = {
      {"everything absent", {}, true},
      {"everything null",
       {{"commits", nullptr}, {"timelineItems", nullptr}, {"reviewDecision", nullptr}},
       true},
      {"commits without nodes", {{"commits", json::object{}}}, false},
      {"commit node without commit",
       {{"commits", {{"nodes", json::array{json::object{}}}}}},
       false},
      {"rollup without state", {{"commits", rollupWithout}}, false},
      {"timeline without nodes", {{"timelineItems", json::object{}}}, false},
      {"event without createdAt",
       {{"timelineItems", {{"nodes", json::array{{{"id", "RRE_1"}}}}}}},
       false},
      {"null event", {{"timelineItems", {{"nodes", json::array{nullptr}}}}}, true},
      {"reviews without nodes", {{"viewerReviews", json::object{}}}, true},
      {"reviewDecision not text", {{"reviewDecision", 3}}, false},
      {"context name not text",
       {{"commits",
         {{"nodes",
           json::array{{{"commit",
                         {{"oid", kHead},
                          {"statusCheckRollup",
                           {{"state", "SUCCESS"},
                            {"contexts", {{"nodes", json::array{{{"name", 5}}}}}}}}}}}}}}}},
       false},
      {"deployment not an object",
       {{"commits",
         {{"nodes",
           json::array{
               {{"commit",
                 {{"oid", kHead},
                  {"statusCheckRollup",
                   {{"state", "SUCCESS"},
                    {"contexts",
                     {{"nodes", json::array{{{"name", "x"}, {"deployment", "DE_1"}}}}}}}}}}}}}}}},
       true},
  };
  for (const auto& c : cases) {
    if (c.decodes) {
      EXPECT_NO_THROW(decodePullMetadata(c.metadata)) << c.label;
    } else {
      // Checks the kind of failure too: any decoding problem has to surface as responseInvalid,
      // not as an exception from the JSON library.
      EXPECT_EQ(issueOf([&] { decodePullMetadata(c.metadata); }), BrokerIssue::responseInvalid)
          << c.label;
    }
  }
}

// --- status and review request ---

TEST(StatusAndRequestTest, BuildStatusFromTheRollup) {
  // FAILURE and ERROR share one status, as do PENDING and EXPECTED. A state without a mapping,
  // here NEUTRAL, becomes unknown instead of failing the decode.
  struct Case {
    std::string state;
    BuildStatus expected;
  } cases[] = {
      {"SUCCESS", BuildStatus::success},  {"FAILURE", BuildStatus::failure},
      {"ERROR", BuildStatus::failure},    {"PENDING", BuildStatus::pending},
      {"EXPECTED", BuildStatus::pending}, {"NEUTRAL", BuildStatus::unknown},
  };
  for (const auto& c : cases) {
    auto metadata = decodePullMetadata(json::object{{"commits", commitsAt(kHead, c.state)}});
    EXPECT_EQ(statusAndRequest(metadata, kHead, false, kViewer).status, c.expected) << c.state;
  }
  // The commit matches but carries no rollup, which reads as unknown, not as success or pending.
  auto noRollup = decodePullMetadata(
      json::object{{"commits", {{"nodes", json::array{{{"commit", {{"oid", kHead}}}}}}}}});
  EXPECT_EQ(statusAndRequest(noRollup, kHead, false, kViewer).status, BuildStatus::unknown);

  // The rollup says SUCCESS and the viewer has a request event, yet both are dropped because the
  // commit is not the expected head. Results of another commit must not appear on this revision.
  auto moved = metadataWith({requestEvent("RRE_1", "2024-05-01T10:00:00Z")}, kOtherCommit);
  EXPECT_EQ(statusAndRequest(moved, kHead, true, kViewer), StatusAndRequest{});
}

TEST(StatusAndRequestTest, ReviewRequestScan) {
  // Team and bot both lack a reviewer id but are treated differently: the team is passed over,
  // while the bot leaves the request unknown. The bot's event is also the earliest by time, so it
  // spoils the result by being in the list and not by being the latest.
  auto team = requestEvent("RRE_T", "2024-05-01T10:30:00Z", std::nullopt, "Team");
  auto bot = requestEvent("RRE_B", "2024-05-01T09:00:00Z", std::nullopt, "Bot");
  auto someone = requestEvent("RRE_S", "2024-05-01T12:00:00Z", "U_someone");
  auto at10 = requestEvent("RRE_10", "2024-05-01T10:00:00Z");
  auto at11 = requestEvent("RRE_11", "2024-05-01T11:00:00Z");
  // The same instant as at11, written with a fraction. The tie is thus found by comparing parsed
  // times; comparing the text would miss it.
  auto alsoAt11 = requestEvent("RRE_11b", "2024-05-01T11:00:00.000Z");
  json::value noReviewer = json::object{
      {"id", "RRE_N"}, {"createdAt", "2024-05-01T10:00:00Z"}, {"requestedReviewer", nullptr}};
  // The latest time wins whatever the list order. The same event twice still gives RRE_11, but
  // RRE_11 and RRE_11b both at 11:00 leave no single answer, so the result is empty. An entry that
  // can't be read also empties the result, even when a good event stands beside it, because the
  // unreadable one might have been the latest.
  struct Case {
    std::string label;
    json::array events;
    std::optional<std::string> expected;
  } cases[] = {
      {"latest wins", {at10, at11}, "RRE_11"},
      {"earlier later in the list", {at11, at10}, "RRE_11"},
      {"same event twice", {at11, at11}, "RRE_11"},
      {"tie with another event", {at10, at11, alsoAt11}, std::nullopt},
      {"team passed over", {at10, team, at11}, "RRE_11"},
      {"someone else passed over", {at10, someone}, "RRE_10"},
      {"bot without id ends the scan", {at10, at11, bot}, std::nullopt},
      {"null event", {at10, nullptr, at11}, std::nullopt},
      {"null reviewer", {at10, noReviewer}, std::nullopt},
      {"bad event id", {requestEvent("bad id", "2024-05-01T10:00:00Z")}, std::nullopt},
      {"bad time", {requestEvent("RRE_X", "yesterday"), at11}, std::nullopt},
      {"no events", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = statusAndRequest(metadataWith(c.events), kHead, true, kViewer);
    // The build status survives even when the scan gives up, since the two parts of the result are
    // worked out independently.
    EXPECT_EQ(result.status, BuildStatus::success) << c.label;
    EXPECT_EQ(result.reviewRequestID, c.expected) << c.label;
  }
  auto requested = metadataWith({at10});
  // An id needs both the requested flag and a known account. The same metadata yields nothing when
  // either is missing.
  EXPECT_FALSE(statusAndRequest(requested, kHead, false, kViewer).reviewRequestID);
  EXPECT_FALSE(statusAndRequest(requested, kHead, true, std::nullopt).reviewRequestID);
}

TEST(StatusAndRequestTest, OversizedAnswersAreInvalid) {
  json::array events;
  // 101 events are one too many and 100 pass. The unreadable time "x" does no harm here because
  // the requested flag is false, which also shows that the size limit holds when no request id is
  // wanted.
  for (int i = 0; i < 101; ++i) events.push_back(requestEvent("RRE_" + std::to_string(i), "x"));
  EXPECT_EQ(issueOf([&] { statusAndRequest(metadataWith(events), kHead, false, kViewer); }),
            BrokerIssue::responseInvalid);
  events.pop_back();
  EXPECT_NO_THROW(statusAndRequest(metadataWith(events), kHead, false, kViewer));

  auto commits = commitsAt(kHead);
  // Repeats the same commit, so both entries match the head and the count alone is at fault.
  commits["nodes"].as_array().push_back(commits["nodes"].as_array()[0]);
  // Decoded outside issueOf, so two commits must get through decoding and be refused by the
  // functions that use them.
  auto twoCommits = decodePullMetadata(json::object{{"commits", commits}});
  EXPECT_EQ(issueOf([&] { statusAndRequest(twoCommits, kHead, false, kViewer); }),
            BrokerIssue::responseInvalid);
  EXPECT_EQ(issueOf([&] { completenessFor(twoCommits, kHead); }), BrokerIssue::responseInvalid);
}

TEST(CompletenessTest, FromTheContextsOfTheHeadCommit) {
  auto commit = [](json::object rollup) {
    json::object commit{{"oid", kHead}};
    // An empty rollup means no rollup key. Writing the empty object instead would be refused in
    // decoding for lack of a state, and the unavailable case could not be reached.
    if (!rollup.empty()) commit["statusCheckRollup"] = std::move(rollup);
    return json::object{{"commits", {{"nodes", json::array{{{"commit", commit}}}}}}};
  };
  // With no value for more, pageInfo is left out, which is different from saying that no further
  // page exists.
  auto contexts = [](json::array nodes, std::optional<bool> more) {
    json::object contexts{{"nodes", std::move(nodes)}};
    if (more) contexts["pageInfo"] = {{"hasNextPage", *more}};
    return json::object{{"state", "SUCCESS"}, {"contexts", contexts}};
  };
  json::object named{{"name", "build"}};
  json::array fiftyOne;
  for (int i = 0; i < 51; ++i) fiftyOne.push_back(named);
  // An empty context list with hasNextPage false is complete, whereas a missing list or missing
  // page info is unavailable. A null context or one with an empty name also makes the set
  // unavailable, since a check is there that can't be shown. A context may be labelled by name or
  // by context, as in the case with "build" and "ci".
  struct Case {
    std::string label;
    json::object metadata;
    std::optional<CheckCompleteness> expected;  // none: responseInvalid
  } cases[] = {
      {"no commits", {}, CheckCompleteness::unavailable},
      {"no commit", {{"commits", {{"nodes", json::array{}}}}}, CheckCompleteness::unavailable},
      {"another commit", {{"commits", commitsAt(kOtherCommit)}}, CheckCompleteness::unavailable},
      {"no rollup", commit({}), CheckCompleteness::unavailable},
      {"no contexts", commit({{"state", "SUCCESS"}}), CheckCompleteness::unavailable},
      {"no page info", commit(contexts({named}, std::nullopt)), CheckCompleteness::unavailable},
      {"a null context", commit(contexts({named, nullptr}, false)), CheckCompleteness::unavailable},
      {"a label-less context", commit(contexts({named, {{"name", ""}}}, false)),
       CheckCompleteness::unavailable},
      {"more pages", commit(contexts({named}, true)), CheckCompleteness::truncated},
      {"all there", commit(contexts({named, {{"context", "ci"}}}, false)),
       CheckCompleteness::complete},
      {"no contexts at all", commit(contexts({}, false)), CheckCompleteness::complete},
      {"51 contexts", commit(contexts(fiftyOne, false)), std::nullopt},
  };
  for (const auto& c : cases) {
    // Stands outside issueOf, so the 51 contexts have to decode and the refusal must come from
    // completenessFor.
    auto metadata = decodePullMetadata(c.metadata);
    if (c.expected) {
      EXPECT_EQ(completenessFor(metadata, kHead), *c.expected) << c.label;
    } else {
      EXPECT_EQ(issueOf([&] { completenessFor(metadata, kHead); }), BrokerIssue::responseInvalid)
          << c.label;
    }
  }
}

// --- viewer review and new comments ---

json::value review(std::string_view state, std::string_view submittedAt,
                   std::string_view commit = kHead,
                   const std::optional<std::string>& author = kViewer) {
  // The defaults place the review on the head commit and credit it to the viewer, so each case
  // spells out just what departs from that.
  json::object review{{"commit", {{"oid", commit}}}, {"submittedAt", submittedAt}};
  if (!state.empty()) review["state"] = state;
  if (author) review["author"] = {{"id", *author}};
  return review;
}

// A comment carries createdAt, while a review in the same activity list carries submittedAt. The
// new comments test feeds in both forms.
json::value comment(std::string_view type, std::string_view id, std::string_view createdAt) {
  return json::object{{"createdAt", createdAt}, {"author", {{"__typename", type}, {"id", id}}}};
}

GitHubPullMetadata reviewed(json::array reviews, json::array activity = {},
                            std::string_view updatedAt = "2024-05-30T00:00:00Z") {
  // Includes a review request for the viewer, because viewerReviewFor returns nothing for someone
  // who was never asked. The default update time lies well inside the age limit, so neither
  // condition hides the result by accident.
  return decodePullMetadata(json::object{
      {"updatedAt", updatedAt},
      {"timelineItems", {{"nodes", json::array{requestEvent("RRE_1", "2024-05-01T09:00:00Z")}}}},
      {"viewerReviews", {{"nodes", std::move(reviews)}}},
      {"activity", {{"nodes", std::move(activity)}}}});
}

TEST(ViewerReviewTest, LatestVerdictOfTheViewer) {
  using State = ViewerReview::State;
  // The limit is 30 days, inclusive. From noon on May 31, noon on May 1 is exactly 30 days back
  // and still counts, while noon on April 30 is 31 days back and does not.
  const Date now = at("2024-05-31T12:00:00Z");
  // Placed on the other commit on purpose. When the head comment follows it, the expected result
  // is the approved state with kHead as revision: a later comment moves the revision but does not
  // withdraw the verdict.
  auto approved = review("APPROVED", "2024-05-02T10:00:00Z", kOtherCommit);
  auto commented = review("COMMENTED", "2024-05-03T10:00:00Z");
  auto changes = review("CHANGES_REQUESTED", "2024-05-03T10:00:00Z");
  auto dismissed = review("DISMISSED", "2024-05-03T10:00:00Z");
  // Later than the comment and on another commit, so if pending reviews were counted, both the
  // state and the revision of the result would change.
  auto pending = review("PENDING", "2024-05-04T10:00:00Z", kOtherCommit);
  // A change request or a dismissal replaces an earlier approval, but a comment does not. A review
  // with an unknown state, a malformed commit or another author gives no result, while a null
  // entry is skipped.
  struct Case {
    std::string label;
    GitHubPullMetadata metadata;
    std::optional<State> state;
    std::string_view revision = kHead;
  } cases[] = {
      {"approved, then commented", reviewed({approved, commented}), State::approved},
      {"approved, then changes requested", reviewed({approved, changes}), State::changesRequested},
      {"approved, then dismissed", reviewed({approved, dismissed}), State::dismissed},
      {"commented, then pending", reviewed({commented, pending}), State::commented},
      {"approved alone", reviewed({approved}), State::approved, kOtherCommit},
      {"only pending", reviewed({pending}), std::nullopt},
      {"someone else's review",
       reviewed({review("COMMENTED", "2024-05-03T10:00:00Z", kHead, "U_other")}), std::nullopt},
      {"unknown state", reviewed({review("SURPRISE", "2024-05-03T10:00:00Z")}), std::nullopt},
      {"malformed commit", reviewed({review("COMMENTED", "2024-05-03T10:00:00Z", "abc")}),
       std::nullopt},
      {"null review skipped", reviewed({commented, nullptr}), State::commented},
      {"updated 30 days ago", reviewed({commented}, {}, "2024-05-01T12:00:00Z"), State::commented},
      {"updated 31 days ago", reviewed({commented}, {}, "2024-04-30T12:00:00Z"), std::nullopt},
      {"update time unreadable", reviewed({commented}, {}, "soon"), std::nullopt},
      {"never asked for a review",
       decodePullMetadata(json::object{{"updatedAt", "2024-05-30T00:00:00Z"},
                                       {"viewerReviews", {{"nodes", json::array{commented}}}}}),
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto result = viewerReviewFor(c.metadata, kViewer, now);
    // Stops the test on a mismatch, so past the next line both the result and the expected state
    // hold a value and can be dereferenced.
    ASSERT_EQ(result.has_value(), c.state.has_value()) << c.label;
    if (!result) continue;
    EXPECT_EQ(result->state, *c.state) << c.label;
    EXPECT_EQ(result->revision, c.revision) << c.label;
  }
  EXPECT_FALSE(viewerReviewFor(reviewed({commented}), std::nullopt, now));

  // The parts come from different entries: the state from the approval on May 2, the revision and
  // time from the comment on May 3, and the new comments flag from the other user's comment on May
  // 5.
  auto full = viewerReviewFor(
      reviewed({approved, commented}, {comment("User", "U_other", "2024-05-05T10:00:00Z")}),
      kViewer, now);
  ASSERT_TRUE(full);
  EXPECT_EQ(*full,
            (ViewerReview{State::approved, std::string(kHead), true, at("2024-05-03T10:00:00Z")}));
}

TEST(NewCommentsTest, OthersSpeakingAfterTheViewer) {
  const auto submitted = at("2024-05-03T10:00:00Z");
  // Its time is after the review, so the missing author is the sole reason it doesn't count.
  json::value anonymous = json::object{{"createdAt", "2024-05-03T11:00:00Z"}, {"author", nullptr}};
  json::value otherReview = json::object{{"submittedAt", "2024-05-03T11:00:00Z"},
                                         {"author", {{"__typename", "User"}, {"id", "U_other"}}}};
  // Another person counts when they speak after both the review and the viewer's own last comment.
  // With the other at 11:00 and the viewer at 12:00 the answer is false; with the viewer at 12:00
  // and the other at 13:00 it is true. The comparison is strict, so 10:00, the very time of the
  // review, does not count.
  struct Case {
    std::string label;
    json::array activity;
    bool expected;
  } cases[] = {
      {"a bot only", {comment("Bot", "BOT_1", "2024-05-03T11:00:00Z")}, false},
      {"another person", {comment("User", "U_other", "2024-05-03T11:00:00Z")}, true},
      {"another person's review", {otherReview}, true},
      {"then the viewer answered",
       {comment("User", "U_other", "2024-05-03T11:00:00Z"),
        comment("User", *kViewer, "2024-05-03T12:00:00Z")},
       false},
      {"the viewer first, then another",
       {comment("User", *kViewer, "2024-05-03T12:00:00Z"),
        comment("User", "U_other", "2024-05-03T13:00:00Z")},
       true},
      {"before the review", {comment("User", "U_other", "2024-05-03T09:00:00Z")}, false},
      {"at the same second", {comment("User", "U_other", "2024-05-03T10:00:00Z")}, false},
      {"no author", {anonymous, nullptr}, false},
      {"unreadable time", {comment("User", "U_other", "later")}, false},
  };
  for (const auto& c : cases) {
    // The review list stays empty because the submission time is passed in directly.
    auto metadata = reviewed({}, c.activity);
    EXPECT_EQ(hasNewComments(metadata, kViewer, submitted), c.expected) << c.label;
  }
  auto chatty = reviewed({}, {comment("User", "U_other", "2024-05-03T11:00:00Z")});
  // Without a submission time there is nothing to be newer than, so the answer is false even
  // though another person has commented.
  EXPECT_FALSE(hasNewComments(chatty, kViewer, std::nullopt));
}

// --- rows ---

SearchNode searchNode(json::object extra = {}) {
  json::object node{{"id", "PR_kwDOnode"},
                    {"number", 12},
                    {"title", "Fix the widget"},
                    {"author", {{"login", "Hubot"}, {"id", "U_hubot"}}},
                    {"headRefOid", kHead},
                    {"isDraft", false},
                    {"state", "OPEN"},
                    {"repository", {{"nameWithOwner", "Octo/Repo"}, {"isArchived", false}}},
                    {"reviewDecision", "REVIEW_REQUIRED"},
                    {"createdAt", "2024-05-01T08:00:00Z"},
                    {"updatedAt", "2024-05-30T00:00:00Z"},
                    {"commits", commitsAt(kHead)}};
  // Replaces the whole member and merges nothing. An author given here must bring both login and
  // id, or the id is gone, which the login-only case makes use of.
  for (const auto& member : extra) node[member.key()] = member.value();
  return decodeSearchNode(node);
}

TEST(SearchRowTest, MembersOfARequestedRow) {
  const auto repository = RepositoryName::canonical("Octo/Repo");
  std::string title;
  // In UTF-8 this letter takes two bytes, so the title is 1200 bytes long. The limit of 1000 bytes
  // keeps 500 whole letters.
  for (int i = 0; i < 600; ++i) title += "\u00e9";
  auto node = searchNode({{"title", title}});
  auto row = searchRow(node, repository, true, kLogin, kViewer, at("2024-05-31T00:00:00Z"));
  EXPECT_EQ(row.repository, "octo/repo");
  EXPECT_EQ(row.number, 12);
  EXPECT_EQ(row.title, title.substr(0, 1000));
  EXPECT_EQ(row.author, "Hubot");
  EXPECT_EQ(row.authorID, "U_hubot");
  EXPECT_EQ(row.accountID, kViewer);
  EXPECT_EQ(row.pullID, "PR_kwDOnode");
  EXPECT_EQ(row.revision, kHead);
  EXPECT_TRUE(row.requested);
  EXPECT_FALSE(row.isAuthor);
  EXPECT_EQ(row.buildStatus, BuildStatus::success);
  EXPECT_EQ(row.checksCompleteness, CheckCompleteness::complete);
  EXPECT_FALSE(row.deployments);
  // On an optional this checks that there is no value, not that the value is false. The pull
  // belongs to someone else, so no approval is reported even though the node says REVIEW_REQUIRED.
  EXPECT_FALSE(row.fullyApproved);
  EXPECT_FALSE(row.viewerReview);
  EXPECT_EQ(row.createdAt, at("2024-05-01T08:00:00Z"));
  EXPECT_EQ(row.updatedAt, at("2024-05-30T00:00:00Z"));
  auto again = searchRow(node, repository, true, kLogin, kViewer, at("2024-05-31T00:00:00Z"));
  // Two rows built from identical input get different ids, so a row id can't be used to recognise
  // the same pull; pullID serves for that.
  EXPECT_NE(again.id, row.id);
}

TEST(SearchRowTest, AuthorshipAndApproval) {
  const auto repository = RepositoryName::canonical("octo/repo");
  const Date now = at("2024-05-31T00:00:00Z");
  // With an account id known, ids decide: the login "octocat" with id U_x is not the viewer. With
  // neither id available, logins are compared without regard to case. Approval has three outcomes
  // on an own pull: APPROVED gives true, REVIEW_REQUIRED gives false and an unfamiliar decision
  // gives no value.
  struct Case {
    std::string label;
    json::object node;
    std::optional<std::string> accountID;
    bool isAuthor;
    std::optional<bool> fullyApproved;
  } cases[] = {
      {"own pull, review required",
       {{"author", {{"login", "OctoCat"}, {"id", *kViewer}}}},
       kViewer,
       true,
       false},
      {"own pull, approved",
       {{"author", {{"login", "octocat"}, {"id", *kViewer}}}, {"reviewDecision", "APPROVED"}},
       kViewer,
       true,
       true},
      {"own pull, odd decision",
       {{"author", {{"login", "octocat"}, {"id", *kViewer}}}, {"reviewDecision", "MAYBE"}},
       kViewer,
       true,
       std::nullopt},
      {"someone else's pull", {}, kViewer, false, std::nullopt},
      {"same login, other id",
       {{"author", {{"login", "octocat"}, {"id", "U_x"}}}},
       kViewer,
       false,
       std::nullopt},
      {"login match without an account id",
       {{"author", {{"login", "OCTOCAT"}}}},
       std::nullopt,
       true,
       false},
      {"ghost author", {{"author", nullptr}}, kViewer, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto row = searchRow(searchNode(c.node), repository, false, kLogin, c.accountID, now);
    EXPECT_EQ(row.isAuthor, c.isAuthor) << c.label;
    EXPECT_EQ(row.fullyApproved, c.fullyApproved) << c.label;
  }
  // A null author gets the display name "ghost" and no id, so the row can still be shown.
  auto ghost =
      searchRow(searchNode({{"author", nullptr}}), repository, false, kLogin, kViewer, now);
  EXPECT_EQ(ghost.author, "ghost");
  EXPECT_FALSE(ghost.authorID);
}

TEST(ReviewedRowTest, NeedsAViewerReview) {
  const auto repository = RepositoryName::canonical("octo/repo");
  const Date now = at("2024-05-31T00:00:00Z");
  // Marked as a draft and given a request event, so the checks below show that reviewedRow sets
  // these aside and doesn't copy them into the row.
  json::object withReview{
      {"timelineItems", {{"nodes", json::array{requestEvent("RRE_1", "2024-05-01T09:00:00Z")}}}},
      {"viewerReviews", {{"nodes", json::array{review("COMMENTED", "2024-05-03T10:00:00Z")}}}},
      {"isDraft", true}};
  auto row = reviewedRow(searchNode(withReview), repository, kLogin, kViewer, now);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->viewerReview->state, ViewerReview::State::commented);
  EXPECT_FALSE(row->isDraft);
  EXPECT_FALSE(row->requested);
  EXPECT_FALSE(row->reviewRequestID);
  EXPECT_FALSE(row->fullyApproved);
  EXPECT_EQ(row->buildStatus, BuildStatus::success);

  // The plain node has no viewer review, and without one there is no row.
  EXPECT_FALSE(reviewedRow(searchNode(), repository, kLogin, kViewer, now));
  auto commits = commitsAt(kHead);
  // A second commit makes statusAndRequest fail with responseInvalid. Here the expected outcome is
  // an empty result, so one bad node must not throw out of reviewedRow.
  commits["nodes"].as_array().push_back(commits["nodes"].as_array()[0]);
  withReview["commits"] = commits;
  EXPECT_FALSE(reviewedRow(searchNode(withReview), repository, kLogin, kViewer, now));
}

struct RepositoryRowTest : ::testing::Test {
  const RepositoryName repository = RepositoryName::canonical("octo/repo");
  const Date now = at("2024-05-31T00:00:00Z");

  static GitHubPull pull() {
    GitHubPull pull;
    pull.number = 12;
    pull.title = "Fix the widget";
    pull.user = {"hubot", "U_hubot"};
    pull.head.sha = std::string(kHead);
    pull.state = "open";
    // Lists the viewer by id, which is what makes the row requested. A later test keeps the login
    // and changes the id, and the request is gone.
    pull.requested_reviewers = std::vector<GitHubPerson>{{"octocat", kViewer}};
    // This is the key under which the metadata is looked up, so it must equal the key used by
    // metadata() below.
    pull.node_id = "PR_kwDOnode";
    pull.created_at = "2024-05-01T08:00:00Z";
    return pull;
  }
  static std::map<std::string, PullMetadataNode> metadata(json::object extra = {}) {
    // The rollup says FAILURE, so a failed build in the row proves that this metadata was used; a
    // row without metadata shows unknown.
    json::object node{
        {"id", "PR_kwDOnode"},
        {"number", 12},
        {"repository", {{"nameWithOwner", "Octo/Repo"}, {"isArchived", false}}},
        {"headRefOid", kHead},
        {"commits", commitsAt(kHead, "FAILURE")},
        {"timelineItems", {{"nodes", json::array{requestEvent("RRE_1", "2024-05-01T09:00:00Z")}}}}};
    for (const auto& member : extra) node[member.key()] = member.value();
    std::map<std::string, PullMetadataNode> map;
    map.emplace("PR_kwDOnode", decodePullMetadataNode(node));
    return map;
  }
};

TEST_F(RepositoryRowTest, UsesMatchingMetadata) {
  auto row = repositoryRow(pull(), repository, metadata(), kLogin, kViewer, now);
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->requested);
  EXPECT_EQ(row->reviewRequestID, "RRE_1");
  EXPECT_EQ(row->buildStatus, BuildStatus::failure);
  EXPECT_EQ(row->checksCompleteness, CheckCompleteness::complete);
  EXPECT_EQ(row->createdAt, at("2024-05-01T08:00:00Z"));
  // Neither the pull nor the metadata node gives an update time, so the row has none.
  EXPECT_FALSE(row->updatedAt);
  EXPECT_FALSE(row->isDraft);
}

TEST_F(RepositoryRowTest, MetadataOfAnotherStateIsNotUsed) {
  // Each change makes the metadata disagree with the listed pull on commit, repository or number.
  // The row must still appear, with unknown status, no request id, no checks and unavailable
  // completeness, so that details of another state are not shown as current.
  struct Case {
    std::string label;
    json::object change;
  } cases[] = {
      {"pushed since the listing", {{"headRefOid", kOtherCommit}}},
      {"another repository", {{"repository", {{"nameWithOwner", "octo/other"}}}}},
      {"unreadable repository", {{"repository", {{"nameWithOwner", "not a name"}}}}},
      {"another number", {{"number", 13}}},
  };
  for (const auto& c : cases) {
    auto row = repositoryRow(pull(), repository, metadata(c.change), kLogin, kViewer, now);
    ASSERT_TRUE(row) << c.label;
    EXPECT_EQ(row->buildStatus, BuildStatus::unknown) << c.label;
    EXPECT_FALSE(row->reviewRequestID) << c.label;
    EXPECT_TRUE(row->checks.empty()) << c.label;
    EXPECT_EQ(row->checksCompleteness, CheckCompleteness::unavailable) << c.label;
  }
  auto unknownPull = pull();
  // Without a node id there is nothing to look up, and the row is built as if no metadata had been
  // fetched.
  unknownPull.node_id.reset();
  auto row = repositoryRow(unknownPull, repository, metadata(), kLogin, kViewer, now);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->checksCompleteness, CheckCompleteness::unavailable);
}

TEST_F(RepositoryRowTest, ArchivedApprovalAndViewerReview) {
  // An archived repository drops the row entirely, unlike mismatched metadata, which merely leaves
  // it without details.
  EXPECT_FALSE(repositoryRow(
      pull(), repository,
      metadata({{"repository", {{"nameWithOwner", "octo/repo"}, {"isArchived", true}}}}), kLogin,
      kViewer, now));

  auto own = pull();
  // The login differs from kLogin in case and the id is the viewer's, so this counts as the
  // viewer's own pull and its approval is reported.
  own.user = {"OctoCat", kViewer};
  own.requested_reviewers.reset();
  auto ownRow = repositoryRow(own, repository, metadata({{"reviewDecision", "APPROVED"}}), kLogin,
                              kViewer, now);
  ASSERT_TRUE(ownRow);
  EXPECT_TRUE(ownRow->isAuthor);
  EXPECT_EQ(ownRow->fullyApproved, true);

  auto other = pull();
  // Same login as the viewer but another id, so the pull is not requested from the viewer. That
  // opens the way for the viewer's review in the row.
  other.requested_reviewers = std::vector<GitHubPerson>{{"octocat", "U_namesake"}};
  // The update time has to be there as well: viewerReviewFor gives nothing when it can't tell how
  // recent the pull is.
  json::object reviews{
      {"updatedAt", "2024-05-30T00:00:00Z"},
      {"viewerReviews", {{"nodes", json::array{review("APPROVED", "2024-05-03T10:00:00Z")}}}}};
  auto reviewerRow = repositoryRow(other, repository, metadata(reviews), kLogin, kViewer, now);
  ASSERT_TRUE(reviewerRow);
  EXPECT_FALSE(reviewerRow->requested);
  EXPECT_FALSE(reviewerRow->fullyApproved);
  ASSERT_TRUE(reviewerRow->viewerReview);
  EXPECT_EQ(reviewerRow->viewerReview->state, ViewerReview::State::approved);
}

// --- a realistic answer ---

json::value fixture() {
  // The macro must expand to a string literal, since it is joined to the path at compile time. If
  // the file can't be opened, the text stays empty and parsing throws.
  std::ifstream file(ZARVOPR_SOURCE_DIR "/tests/gateway/fixtures/pull-metadata-node.json");
  std::stringstream text;
  text << file.rdbuf();
  return json::parse(text.str());
}

// The head and viewer ids must match the stored answer. Otherwise its metadata would be set aside
// as belonging to another commit, or the viewer's entries would not be found.
constexpr std::string_view kFixtureHead = "3f1c9a7e5b2d4f6081a9c3e7d5b1f2a4c6e8d0b2";
const std::optional<std::string> kFixtureViewer = "U_kgDOBviewer";

GitHubPull fixturePull(bool requested) {
  GitHubPull pull;
  // Number, head commit, node id and the repository passed in fixtureRow must all agree with the
  // stored node, or the row comes back without its metadata.
  pull.number = 482;
  pull.title = "Cart: keep items across sessions";
  pull.user = {"mona", "U_kgDOBmona"};
  pull.head.sha = std::string(kFixtureHead);
  pull.state = "open";
  pull.requested_reviewers = std::vector<GitHubPerson>{};
  if (requested) pull.requested_reviewers->push_back({"octocat", kFixtureViewer});
  pull.node_id = "PR_kwDOKx8aJc5oQ1zT";
  return pull;
}

std::optional<ReviewRow> fixtureRow(const json::value& node, bool requested) {
  std::map<std::string, PullMetadataNode> metadata;
  auto decoded = decodePullMetadataNode(node);
  // The key is copied from decoded.id before the value is moved, because std::move is just a cast
  // and the map's pair builds its first member first.
  metadata.emplace(decoded.id, std::move(decoded));
  return repositoryRow(fixturePull(requested), RepositoryName::canonical("acme/web-shop"), metadata,
                       kLogin, kFixtureViewer, at("2024-05-31T09:00:00Z"));
}

TEST(RealisticAnswerTest, RequestedRowWithProviderChecks) {
  auto row = fixtureRow(fixture(), true);
  ASSERT_TRUE(row);
  EXPECT_TRUE(row->requested);
  EXPECT_EQ(row->reviewRequestID, "RRE_lADOKx8aJc5oQ1zTzwAAAARlMk1q");
  EXPECT_EQ(row->buildStatus, BuildStatus::pending);
  EXPECT_EQ(row->checksCompleteness, CheckCompleteness::complete);
  EXPECT_FALSE(row->viewerReview);

  std::vector<std::string> names;
  for (const auto& check : row->checks) names.push_back(check.name);
  // The order is part of the expectation, with uppercase names ahead of lowercase ones. The checks
  // picked by index below depend on it.
  EXPECT_EQ(names, (std::vector<std::string>{"Cloudflare Pages", "Vercel \u2013 web-shop",
                                             "build (ubuntu-latest)", "ci/circleci: lint"}));
  const auto& cloudflare = row->checks[0];
  ASSERT_TRUE(cloudflare.links);
  ASSERT_EQ(cloudflare.links->size(), 2u);
  EXPECT_EQ(cloudflare.links->at(0).provenance, CheckLinkProvenance::checkDetails);
  // The second link comes from the provider's summary text and is scoped to the branch, unlike the
  // first, which is the check's own details link.
  EXPECT_EQ(cloudflare.links->at(1),
            (CheckDestination{"https://feature-cart.web-shop.pages.dev", CheckLinkRole::external,
                              CheckLinkProvenance::providerSummary,
                              CheckLinkReportedScope::branchPreview}));
  // The deployment is tied to the head commit as well as to its id.
  EXPECT_EQ(row->checks[1].deploymentAssociation,
            (CheckDeploymentAssociation{"DE_kwDOKx8aJc5VbT4w", std::string(kFixtureHead)}));
  EXPECT_EQ(row->checks[3].status, BuildStatus::pending);

  ASSERT_TRUE(row->deployments);
  ASSERT_EQ(row->deployments->size(), 2u);
  const auto& fromCloudflare = row->deployments->at(0);
  EXPECT_EQ(fromCloudflare.recognitionEvidence, DeploymentRecognitionEvidence::providerIntegration);
  EXPECT_EQ(fromCloudflare.provider, "Cloudflare");
  EXPECT_EQ(fromCloudflare.reportedState, "COMPLETED");
  EXPECT_EQ(fromCloudflare.reportedConclusion, "SUCCESS");
  // The deployment derived from the check carries the same links as the check, in the same order.
  EXPECT_EQ(fromCloudflare.destinations, *cloudflare.links);
  const auto& fromVercel = row->deployments->at(1);
  EXPECT_EQ(fromVercel.recognitionEvidence, DeploymentRecognitionEvidence::linkedDeployment);
  EXPECT_EQ(fromVercel.provider, "Vercel");
  EXPECT_EQ(fromVercel.sourceID, "CR_kwDOKx8aJc8AAAAF1q3Kc2");
  // The linked deployment has no conclusion, while the one recognised through the provider's check
  // reports SUCCESS.
  EXPECT_FALSE(fromVercel.reportedConclusion);
}

TEST(RealisticAnswerTest, ReviewedRowSeesOthersSpeaking) {
  // The same answer as in the requested test, but not requested: now the request id is absent and
  // the viewer's review appears. Its commit differs from the head, so a review of an earlier
  // revision is still reported.
  auto row = fixtureRow(fixture(), false);
  ASSERT_TRUE(row);
  EXPECT_FALSE(row->reviewRequestID);
  ASSERT_TRUE(row->viewerReview);
  EXPECT_EQ(*row->viewerReview, (ViewerReview{ViewerReview::State::commented,
                                              "9e8d7c6b5a4f3e2d1c0b9a8f7e6d5c4b3a2f1e0d", true,
                                              at("2024-05-28T10:00:00Z")}));
}

// Replaces every position of the stored answer in turn. With nine replacements and both values of
// requested, each position is run 18 times.
TEST(RealisticAnswerTest, AnyValueOfAnyTypeFailsCleanly) {
  const json::value original = fixture();
  const json::value replacements[] = {nullptr,       7, -1, 1.5, true, "", "x", json::array{},
                                      json::object{}};
  size_t decoded = 0, refused = 0;
  for (size_t position = 0; hasPosition(original, position); ++position) {
    for (const auto& replacement : replacements) {
      json::value changed = replacedAt(original, position, replacement);
      // Both values are tried because they lead to different parts of the answer: the request
      // events in one case, the viewer's review in the other.
      for (bool requested : {false, true}) {
        try {
          // The row itself is ignored; what matters is that the call returns or throws a
          // BrokerFailure. Changing, say, the number counts as decoded, since the metadata is then
          // just not used.
          fixtureRow(changed, requested);
          ++decoded;
        } catch (const BrokerFailure& failure) {
          // Any other exception type is not caught here and ends the test as a failure, so errors
          // from the JSON library must not leak out of decoding.
          EXPECT_EQ(failure.issue(), BrokerIssue::responseInvalid) << changed;
          ++refused;
        }
      }
    }
  }
  // Both outcomes occur: optional members tolerate nulls, required ones do not.
  EXPECT_GT(decoded, 0u);
  EXPECT_GT(refused, 0u);
}

}  // namespace
}  // namespace zarvopr
