/*
 * Runs the gateway's inbox loading and pull listing against canned answers and checks the rows,
 * the limit, the failure and the requests sent. An empty repository list makes the load use one
 * combined search query; a list of names makes it page through each repository and then ask for
 * metadata by node id. In the first half, plain structs are turned into answer JSON and registered
 * on a fake wire before the load. In the second half, one object builds listing entries and their
 * metadata together so that both agree, and a wrapper wire holds listing requests to expose
 * concurrency and cancellation.
 */
#include "gateway/GitHubGateway.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gateway/FakeWire.h"
#include "gateway/GatewayTestSupport.h"
#include "gateway/GitHubGateway.h"
#include "gateway/QueryTexts.h"
#include "platform/Cancellation.h"
#include "support/RunAwaitable.h"
#include "wire/Failure.h"
#include "wire/Timestamp.h"

namespace zarvopr {
namespace {

namespace json = boost::json;
using testing::FakeWire;
using testing::Outcome;
using testing::outcomeOf;
using Result = GitHubGateway::InboxResult;

// The login goes into the search texts, while the id below is what fixture nodes carry as author
// or reviewer. Fixture nodes written by or reviewed by the viewer have to use the same id that the
// load is given.
constexpr const char* kLogin = "octocat";
constexpr const char* kViewerID = "U_octocat";
// Late on 2024-03-31 UTC; every fixture date is measured from here.
const Date kNow = *parseTimestamp("2024-03-31T21:30:00Z");

// Makes a 40-digit lower-case hex text by walking the digits from the seed: seed 1 gives
// "1234...f0123...". Seeds that differ by a multiple of 16 give the same text, so 1 and 17 share a
// head.
std::string revision(int seed) {
  static const char* digits = "0123456789abcdef";
  std::string text(40, '0');
  for (size_t index = 0; index < text.size(); ++index) text[index] = digits[(seed + index) % 16];
  return text;
}

// The head commit with one passing check run.
json::value checksOf(const std::string& head) {
  // The commit id starts empty and is filled in below, which keeps the raw text constant while the
  // checks still belong to the head passed in.
  auto commits = json::parse(R"({"nodes": [{"commit": {"oid": "", "statusCheckRollup": {
    "state": "SUCCESS",
    "contexts": {"pageInfo": {"hasNextPage": false}, "nodes": [
      {"id": "CR_1", "name": "build", "detailsUrl": null, "status": "COMPLETED",
       "conclusion": "SUCCESS", "deployment": null, "checkSuite": {"app": {"slug": "actions"}}}
    ]}}}}]})");
  commits.at("nodes").at(0).at("commit").as_object()["oid"] = head;
  return commits;
}

// A pull request as the inbox search returns it.
struct Node {
  // The defaults describe an open, unarchived pull request by someone other than the viewer, which
  // the authored search accepts. A case overrides just the field it is about, so a changed outcome
  // points at that field.
  std::string repository = "acme/widgets";
  int64_t number = 1;
  std::string state = "OPEN";
  bool isDraft = false;
  bool isArchived = false;
  std::string authorLogin = "hubot";
  std::string authorID = "U_hubot";
  std::string head = revision(1);
  bool viewerReviewed = false;  // a comment review by the viewer, who was asked first
};

// Without viewerReviewed the object has no "viewerReviews" or "activity" key at all, and its
// timeline is empty. The head id is written twice, as headRefOid and as the commit of the checks,
// and the two must stay equal.
json::value searchNode(const Node& node) {
  json::object object{
      {"id", "PR_" + std::to_string(node.number)},
      {"number", node.number},
      {"title", "Make widgets spin #" + std::to_string(node.number)},
      {"author", {{"login", node.authorLogin}, {"id", node.authorID}}},
      {"headRefOid", node.head},
      {"isDraft", node.isDraft},
      {"state", node.state},
      {"repository", {{"nameWithOwner", node.repository}, {"isArchived", node.isArchived}}},
      {"reviewDecision", nullptr},
      {"createdAt", "2024-03-20T08:00:00Z"},
      {"updatedAt", "2024-03-30T08:00:00Z"},
      {"commits", checksOf(node.head)},
      {"timelineItems", {{"nodes", json::array{}}}},
  };
  if (node.viewerReviewed) {
    // Replaces the empty timeline set above with a review request dated 2024-03-21, one day before
    // the review below, so the review comes after the request.
    object["timelineItems"] = {
        {"nodes", json::array{json::object{
                      {"id", "RRE_1"},
                      {"createdAt", "2024-03-21T08:00:00Z"},
                      {"requestedReviewer", {{"__typename", "User"}, {"id", kViewerID}}}}}}};
    // The review is tied to the node's current head, so it is a review of the latest commit even
    // when a case changes the head.
    object["viewerReviews"] = {
        {"nodes", json::array{json::object{{"state", "COMMENTED"},
                                           {"author", {{"id", kViewerID}}},
                                           {"commit", {{"oid", node.head}}},
                                           {"submittedAt", "2024-03-22T08:00:00Z"}}}}};
    object["activity"] = {{"nodes", json::array{}}};
  }
  return object;
}

// One search result before it becomes JSON. The count, the next-page flag and the nodes are
// independent so that cases can make them contradict one another.
struct Search {
  int64_t issueCount = 0;
  bool hasNextPage = false;
  json::array nodes;
};

// The count is taken from the nodes before they are moved out, null nodes included, so nothing
// appears to be left out and no limit comes from the count.
Search searchOf(std::vector<json::value> nodes) {
  Search search;
  search.issueCount = int64_t(nodes.size());
  for (auto& node : nodes) search.nodes.push_back(std::move(node));
  return search;
}

// Numbers the nodes from 1 to count, so none are duplicates within one search. issueCount is
// passed separately: 100 nodes with a count of 130 stand for a page that leaves 30 behind.
Search manyNodes(size_t count, int64_t issueCount, bool hasNextPage) {
  Search search;
  for (size_t index = 0; index < count; ++index) {
    search.nodes.push_back(searchNode({.number = int64_t(index) + 1}));
  }
  search.issueCount = issueCount;
  search.hasNextPage = hasNextPage;
  return search;
}

// Each inner pair starts with a string, which is what makes Boost.JSON build an object here and
// not an array of arrays.
json::value searchJson(const Search& search) {
  return {{"issueCount", search.issueCount},
          {"pageInfo", {{"hasNextPage", search.hasNextPage}}},
          {"nodes", search.nodes}};
}

// Leaving out the reviewed search writes an explicit null under its key, not a missing key. Tests
// that pass two searches rely on the gateway accepting that null as no reviewed rows.
FakeWire::Answer inboxAnswer(const Search& requested, const Search& authored,
                             std::optional<Search> reviewed = std::nullopt) {
  json::object data{{"requested", searchJson(requested)}, {"authored", searchJson(authored)}};
  data["reviewed"] = reviewed ? searchJson(*reviewed) : json::value(nullptr);
  return FakeWire::json({{"data", data}});
}

// Gives nothing when the load succeeded, so comparing the result with an expected issue fails
// cleanly without touching the wrong variant alternative.
template <typename T>
std::optional<BrokerIssue> failureOf(const Outcome<T>& outcome) {
  if (const auto* issue = std::get_if<BrokerIssue>(&outcome)) return *issue;
  return std::nullopt;
}

// Keeps the order of the rows, so comparing the keys checks which rows came back and how they were
// sorted in one step.
std::vector<std::string> keysOf(const std::vector<ReviewRow>& rows) {
  std::vector<std::string> keys;
  for (const auto& row : rows) keys.push_back(row.repository + "#" + std::to_string(row.number));
  return keys;
}

// The gateway shares the wire, so answers registered after construction are seen by a later load.
// The wire has to be declared first because the gateway's initializer reads it.
struct SearchFixture {
  std::shared_ptr<FakeWire> wire = std::make_shared<FakeWire>();
  GitHubGateway gateway{wire};

  Outcome<Result> load(std::optional<std::string> accountID = kViewerID,
                       bool includeDeployments = false, std::string login = kLogin) {
    // The empty repository list is what selects search mode. The fixed time keeps the reviewed
    // window, and with it the sent query, the same on every run.
    return outcomeOf(gateway.fetchInbox({}, login, accountID, includeDeployments, kNow));
  }
  // For tests that expect success. A failed load is recorded but does not stop the caller, which
  // goes on with an empty result; a caller that indexes rows must therefore assert their number
  // first.
  Result loaded() {
    auto outcome = load();
    if (auto* issue = std::get_if<BrokerIssue>(&outcome)) {
      ADD_FAILURE() << "load failed with " << wireName(*issue);
      return {};
    }
    return std::get<Result>(std::move(outcome));
  }
};

// --- search mode ---

struct LimitCase {
  // The expected value has three forms: an empty optional for a complete answer, a limit for rows
  // left out, and an issue when the answer must be refused.
  const char* what;
  Search requested;
  Search authored;
  std::variant<std::optional<InboxLimit>, BrokerIssue> expected;
};

// The limit is the count minus the nodes received, summed over the requested and authored
// searches. With 130 and 120 counted and 100 nodes each, that is 30 + 20 = 50.
TEST(InboxSearchMode, AccountsForWhatTheSearchesLeftOut) {
  using Limit = std::optional<InboxLimit>;
  // A next page with nothing counted beyond it still gives a limit, but a default one without a
  // figure, so it must stay distinct from no limit. The reverse also holds: 101 counted against
  // 100 nodes gives 1 even without a next page. In the last case the count agrees with the 101
  // nodes, so the node number alone causes the refusal.
  const LimitCase cases[] = {
      {"everything returned", manyNodes(3, 3, false), {}, Limit()},
      {"counted beyond the page", manyNodes(100, 130, true), {}, Limit(InboxLimit{30})},
      {"more pages but nothing counted beyond", manyNodes(100, 100, true), {}, Limit(InboxLimit{})},
      {"count past a page without a next page",
       manyNodes(100, 101, false),
       {},
       Limit(InboxLimit{1})},
      {"both searches add up", manyNodes(100, 130, true), manyNodes(100, 120, true),
       Limit(InboxLimit{50})},
      {"authored alone", {}, manyNodes(100, 150, true), Limit(InboxLimit{50})},
      {"negative count", manyNodes(1, -1, false), {}, BrokerIssue::responseInvalid},
      {"more than a page of nodes", manyNodes(101, 101, false), {}, BrokerIssue::responseInvalid},
  };
  for (const LimitCase& test : cases) {
    SCOPED_TRACE(test.what);
    SearchFixture fixture;
    fixture.wire->onGraphQL("GHZarvoInbox", inboxAnswer(test.requested, test.authored));
    const auto outcome = fixture.load();
    // The two kinds are checked separately because the variant kind has to be asserted before
    // std::get, which throws on the wrong one.
    if (const auto* issue = std::get_if<BrokerIssue>(&test.expected)) {
      ASSERT_TRUE(std::holds_alternative<BrokerIssue>(outcome));
      EXPECT_EQ(std::get<BrokerIssue>(outcome), *issue);
    } else {
      ASSERT_TRUE(std::holds_alternative<Result>(outcome));
      EXPECT_EQ(std::get<Result>(outcome).limit,
                std::get<std::optional<InboxLimit>>(test.expected));
    }
  }
}

// Number 1 is in three searches, number 2 in two and number 3 in one. Each must appear once, taken
// from the strongest search that returned it: requested, then authored, then reviewed.
TEST(InboxSearchMode, ReviewRequestsWinOverAuthoredAndReviewed) {
  SearchFixture fixture;
  const auto everywhere = searchNode({.number = 1, .viewerReviewed = true});
  const auto authoredAndReviewed = searchNode({.number = 2, .viewerReviewed = true});
  const auto reviewedOnly = searchNode({.number = 3, .viewerReviewed = true});
  fixture.wire->onGraphQL(
      "GHZarvoInbox",
      inboxAnswer(searchOf({everywhere}), searchOf({everywhere, authoredAndReviewed}),
                  searchOf({everywhere, authoredAndReviewed, reviewedOnly})));
  const Result result = fixture.loaded();

  // Within one repository the higher number comes first, so index 2 is number 1, the requested
  // one. The assertion also guards the indexing below.
  ASSERT_EQ(keysOf(result.rows),
            (std::vector<std::string>{"acme/widgets#3", "acme/widgets#2", "acme/widgets#1"}));
  EXPECT_TRUE(result.rows[2].requested);
  EXPECT_FALSE(result.rows[1].requested);
  // Node 2 does carry a viewer review, so an empty viewerReview shows that the row was built from
  // the authored search and that the later reviewed copy did not overwrite it.
  EXPECT_EQ(result.rows[1].viewerReview, std::nullopt) << "the authored row was replaced";
  EXPECT_FALSE(result.rows[0].requested);
  EXPECT_NE(result.rows[0].viewerReview, std::nullopt);
  EXPECT_EQ(result.limit, std::nullopt);
}

struct DefectCase {
  const char* what;
  Node node;
  // What the same node does in the authored search; the reviewed search
  // always drops it quietly.
  std::variant<size_t, BrokerIssue> authored;
};

// Puts each node alone into the reviewed search and then alone into the authored one. The first
// must give no rows and no failure; the second gives a row, nothing, or a specific issue.
TEST(InboxSearchMode, ReviewedNodesAreSkippedWhereAuthoredNodesFail) {
  using enum BrokerIssue;
  // The cases set viewerReviewed so that the named defect, not a lacking review, is what drops the
  // node; the last case checks the lacking review itself. An archived repository is dropped
  // quietly by both searches. The short head has 39 digits, while the upper-case one has the full
  // 40, so only its letters are wrong. The login differs from the viewer's in case alone.
  const DefectCase cases[] = {
      {"draft", {.isDraft = true, .viewerReviewed = true}, size_t(1)},
      {"archived", {.isArchived = true, .viewerReviewed = true}, size_t(0)},
      {"viewer's own",
       {.authorLogin = "OctoCat", .authorID = kViewerID, .viewerReviewed = true},
       size_t(1)},
      {"closed", {.state = "CLOSED", .viewerReviewed = true}, responseInvalid},
      {"merged", {.state = "MERGED", .viewerReviewed = true}, responseInvalid},
      {"number zero", {.number = 0, .viewerReviewed = true}, responseInvalid},
      {"short head", {.head = revision(1).substr(1), .viewerReviewed = true}, responseInvalid},
      {"upper-case head",
       {.head = "0123456789ABCDEF0123456789ABCDEF01234567", .viewerReviewed = true},
       responseInvalid},
      {"repository not a name", {.repository = "acme", .viewerReviewed = true}, repositoryInput},
      {"no viewer review", {}, size_t(1)},
  };
  for (const DefectCase& test : cases) {
    SCOPED_TRACE(test.what);
    {
      // Each half gets its own fixture, so the second load cannot see the answer registered for
      // the first.
      SearchFixture fixture;
      fixture.wire->onGraphQL("GHZarvoInbox",
                              inboxAnswer({}, {}, searchOf({searchNode(test.node)})));
      EXPECT_TRUE(fixture.loaded().rows.empty());
    }
    SearchFixture fixture;
    fixture.wire->onGraphQL("GHZarvoInbox", inboxAnswer({}, searchOf({searchNode(test.node)})));
    const auto outcome = fixture.load();
    if (const auto* issue = std::get_if<BrokerIssue>(&test.authored)) {
      EXPECT_EQ(failureOf(outcome), *issue);
    } else {
      ASSERT_TRUE(std::holds_alternative<Result>(outcome));
      EXPECT_EQ(std::get<Result>(outcome).rows.size(), std::get<size_t>(test.authored));
    }
  }
}

// Of the three nodes, the null and the one without a title are skipped one by one, and number 7
// still becomes a row.
TEST(InboxSearchMode, ReviewedSearchToleratesUnreadableNodes) {
  SearchFixture fixture;
  const Node good{.number = 7, .viewerReviewed = true};
  auto untitled = searchNode({.number = 8, .viewerReviewed = true});
  untitled.as_object().erase("title");
  Search reviewed = searchOf({nullptr, untitled, searchNode(good)});
  reviewed.issueCount = -5;  // never looked at
  fixture.wire->onGraphQL("GHZarvoInbox", inboxAnswer({}, {}, reviewed));
  EXPECT_EQ(keysOf(fixture.loaded().rows), (std::vector<std::string>{"acme/widgets#7"}));

  // The same unreadable node anywhere else spoils the whole answer.
  SearchFixture strict;
  strict.wire->onGraphQL("GHZarvoInbox", inboxAnswer(searchOf({untitled}), {}));
  EXPECT_EQ(failureOf(strict.load()), BrokerIssue::responseInvalid);
}

// The only usable node sits at index 100, behind 100 nulls, and must not be reached. The overlong
// list is cut here, whereas 101 nodes in the requested search fail the load.
TEST(InboxSearchMode, ReviewedSearchLooksAtItsFirstHundredNodesOnly) {
  SearchFixture fixture;
  Search reviewed;
  for (int index = 0; index < 100; ++index) reviewed.nodes.push_back(nullptr);
  reviewed.nodes.push_back(searchNode({.number = 5, .viewerReviewed = true}));
  fixture.wire->onGraphQL("GHZarvoInbox", inboxAnswer({}, {}, reviewed));
  EXPECT_TRUE(fixture.loaded().rows.empty());
}

// Rows of both searches are merged before sorting, which puts the authored number 5 between the
// requested 10 and 2. Numbers compare as numbers, not as text. "A/Y" comes back as "a/y" and sorts
// with it, and the null node is skipped without failing the requested search.
TEST(InboxSearchMode, OrdersByRepositoryThenNewestNumber) {
  SearchFixture fixture;
  fixture.wire->onGraphQL(
      "GHZarvoInbox", inboxAnswer(searchOf({searchNode({.repository = "b/x", .number = 1}),
                                            searchNode({.repository = "A/Y", .number = 2}), nullptr,
                                            searchNode({.repository = "a/y", .number = 10})}),
                                  searchOf({searchNode({.repository = "a/y", .number = 5}),
                                            searchNode({.repository = "a/y-2", .number = 1})})));
  EXPECT_EQ(keysOf(fixture.loaded().rows),
            (std::vector<std::string>{"a/y#10", "a/y#5", "a/y#2", "a/y-2#1", "b/x#1"}));
}

// The whole load is a single request, with the search texts passed as variables beside a fixed
// query text. The reviewed text excludes pull requests that the other two searches find, and its
// date is 2024-03-31 less 30 days.
TEST(InboxSearchMode, SendsOneQueryWithTheFourSearches) {
  SearchFixture fixture;
  fixture.wire->onGraphQL("GHZarvoInbox", inboxAnswer({}, {}));
  fixture.loaded();

  const auto requests = fixture.wire->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].route, "/graphql");
  const auto body = json::parse(*requests[0].body).as_object();
  EXPECT_EQ(body.at("query").as_string(), queries::inbox(false));
  EXPECT_EQ(FakeWire::variablesOf(requests[0]),
            (json::object{
                {"requested",
                 "is:pr is:open archived:false review-requested:octocat "
                 "sort:updated-desc"},
                {"authored", "is:pr is:open archived:false author:octocat sort:updated-desc"},
                {"reviewed",
                 "is:pr is:open archived:false reviewed-by:octocat "
                 "-review-requested:octocat -author:octocat updated:>=2024-03-01 "
                 "sort:updated-desc"},
                {"viewer", "octocat"},
            }));
}

// The time of day is dropped after conversion to UTC. 01:00 at +02:00 is still 2024-03-30 in UTC,
// so its window opens a day earlier, on the leap day 2024-02-29. The last case crosses a year
// boundary.
TEST(InboxSearchMode, ReviewedWindowIsThirtyCalendarDaysInUtc) {
  const std::pair<const char*, const char*> cases[] = {
      {"2024-03-31T00:00:00Z", "updated:>=2024-03-01 sort:updated-desc"},
      {"2024-03-31T23:59:59Z", "updated:>=2024-03-01 sort:updated-desc"},
      {"2024-03-31T01:00:00+02:00", "updated:>=2024-02-29 sort:updated-desc"},
      {"2024-01-15T12:00:00Z", "updated:>=2023-12-16 sort:updated-desc"},
  };
  for (const auto& [now, ending] : cases) {
    SCOPED_TRACE(now);
    auto wire = std::make_shared<FakeWire>();
    wire->onGraphQL("GHZarvoInbox", inboxAnswer({}, {}));
    GitHubGateway gateway(wire);
    // The outcome is ignored on purpose, since what is checked is the request that the wire
    // recorded.
    outcomeOf(gateway.fetchInbox({}, "octocat", std::nullopt, false, *parseTimestamp(now)));
    const auto reviewed = FakeWire::variablesOf(wire->requests().at(0)).at("reviewed").as_string();
    EXPECT_TRUE(reviewed.ends_with(ending)) << reviewed;
  }
}

TEST(InboxSearchMode, QueryTextAsksForSummariesOnlyWithDeployments) {
  const auto count = [](const std::string& text, std::string_view word) {
    size_t found = 0;
    // Resumes one character after each match. This would count overlapping matches too, but the
    // word used here cannot overlap itself.
    for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++found;
    return found;
  };
  const std::string plain = queries::inbox(false);
  const std::string withSummaries = queries::inbox(true);
  // The exact counts guard against the field being asked for when deployments are off, or in a
  // second place when they are on.
  EXPECT_EQ(count(plain, "summary"), 0u);
  EXPECT_EQ(count(withSummaries, "summary"), 1u);
  EXPECT_NE(withSummaries.find("status conclusion summary deployment { id commitOid }"),
            std::string::npos);
  EXPECT_TRUE(
      plain.starts_with("query GHZarvoInbox($requested: String!, $authored: String!, "
                        "$reviewed: String!, $viewer: String!) {\n"));
  EXPECT_TRUE(plain.ends_with(" } }"));

  // The deployment step is the only other request a search-mode load makes.
  SearchFixture fixture;
  // The deployment query gets a 502, yet the load must still succeed with its row: that step can
  // add to the rows but cannot fail the load.
  fixture.wire->onGraphQL("GHZarvoInbox", inboxAnswer(searchOf({searchNode({})}), {}));
  fixture.wire->onGraphQL("GHZarvoDeployments", FakeWire::Answer{502, "", false, {}});
  const auto outcome = fixture.load(kViewerID, true);
  ASSERT_TRUE(std::holds_alternative<Result>(outcome));
  EXPECT_EQ(std::get<Result>(outcome).rows.size(), 1u);
  const auto requests = fixture.wire->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(json::parse(*requests[0].body).at("query").as_string(), withSummaries);
  EXPECT_EQ(FakeWire::operationOf(requests[1]), "GHZarvoDeployments");
}

// The login becomes part of the search texts, where a space would split it into separate terms. It
// is therefore checked before any request, and the empty request list proves the order.
TEST(InboxSearchMode, RefusesAMalformedLoginWithoutAsking) {
  for (const char* login : {"octo.cat", "-octocat", "", "octo cat"}) {
    SCOPED_TRACE(login);
    SearchFixture fixture;
    EXPECT_EQ(failureOf(fixture.load(kViewerID, false, login)), BrokerIssue::responseInvalid);
    EXPECT_TRUE(fixture.wire->requests().empty());
  }
}

// A node whose title is a number.
json::value undecodableNode() {
  json::value node = searchNode({.number = 2});
  // The key stays present with the wrong type, which is a different defect from the erased title
  // used elsewhere.
  node.as_object()["title"] = 7;
  return node;
}

// Covers failures of the answer as a whole. Errors named by the service keep their own issue,
// while a missing search, a missing pageInfo or nodes that are not a list become responseInvalid.
TEST(InboxSearchMode, EnvelopeAndShapeFailuresFailTheLoad) {
  const json::value badSearch = searchJson(searchOf({undecodableNode()}));
  // The reviewed search forgives single unreadable nodes but not a "nodes" value that is no list
  // at all. The last case is told apart from a plain 403 by its message.
  const std::pair<FakeWire::Answer, BrokerIssue> cases[] = {
      {FakeWire::json({{"errors", json::array{json::object{{"type", "RATE_LIMITED"}}}}}),
       BrokerIssue::throttled},
      // The nodes are read before the errors that follow them; the errors win.
      {FakeWire::json({{"data", {{"requested", badSearch}, {"authored", badSearch}}},
                       {"errors", json::array{json::object{{"type", "FORBIDDEN"}}}}}),
       BrokerIssue::accessDenied},
      {FakeWire::json({{"data", {{"requested", searchJson({})}}}}), BrokerIssue::responseInvalid},
      {FakeWire::json({{"data",
                        {{"requested", searchJson({})},
                         {"authored", {{"issueCount", 0}, {"nodes", json::array{}}}}}}}),
       BrokerIssue::responseInvalid},
      {FakeWire::json({{"data",
                        {{"requested", searchJson({})},
                         {"authored", searchJson({})},
                         {"reviewed", {{"nodes", "none"}}}}}}),
       BrokerIssue::responseInvalid},
      {FakeWire::Answer{
           403, R"({"message":"Resource protected by organization SAML enforcement"})", false, {}},
       BrokerIssue::githubSSORequired},
  };
  for (const auto& [answer, issue] : cases) {
    SCOPED_TRACE(wireName(issue));
    SearchFixture fixture;
    fixture.wire->onGraphQL("GHZarvoInbox", answer);
    EXPECT_EQ(failureOf(fixture.load()), issue);
  }
}

// Rows are built while the answer is read; a row that cannot be built must
// not hide a malformation further on in the answer.
TEST(InboxSearchMode, AMalformedAnswerWinsOverARowThatCannotBeBuilt) {
  // An empty repository name is well-formed JSON that cannot become a row. Alone it gives
  // repositoryInput, as the first case shows; the others add a malformation in a later search, and
  // responseInvalid must replace it.
  const Search unnamed = searchOf({searchNode({.repository = ""})});
  const std::pair<FakeWire::Answer, BrokerIssue> cases[] = {
      {inboxAnswer(unnamed, {}), BrokerIssue::repositoryInput},
      {inboxAnswer(unnamed, searchOf({undecodableNode()})), BrokerIssue::responseInvalid},
      {inboxAnswer(unnamed, Search{.issueCount = -1, .hasNextPage = false, .nodes = {}}),
       BrokerIssue::responseInvalid},
      {FakeWire::json({{"data",
                        {{"requested", searchJson(unnamed)},
                         {"authored", searchJson({})},
                         {"reviewed", {{"nodes", "none"}}}}}}),
       BrokerIssue::responseInvalid},
  };
  for (const auto& [answer, issue] : cases) {
    SCOPED_TRACE(wireName(issue));
    SearchFixture fixture;
    fixture.wire->onGraphQL("GHZarvoInbox", answer);
    EXPECT_EQ(failureOf(fixture.load()), issue);
  }
}

// --- repository mode ---

// Open pull requests per repository, served as GitHub's REST listing pages and
// answered again by node id through the metadata query.
class RepositoryWorld {
 public:
  explicit RepositoryWorld(std::shared_ptr<FakeWire> wire) : wire_(std::move(wire)) {
    // The handler holds a bare pointer to this object, while the wire may be shared more widely.
    // The object must therefore stay at its address and outlive the last metadata request.
    wire_->onGraphQL("GHZarvoPullMetadata", [this](const CLIAPIRequest& request) {
      json::array nodes;
      const json::object variables = FakeWire::variablesOf(request);
      for (const auto& id : variables.at("ids").as_array()) {
        // Answers in the order of the ids asked for. An id that pull() never recorded makes at()
        // throw, so a listing entry has to come from this same object if its metadata will be
        // wanted.
        nodes.push_back(metadata_.at(std::string(id.as_string())));
      }
      return FakeWire::json({{"data", {{"nodes", nodes}}}});
    });
  }

  // Pull requests numbered 1 to `count`, listed newest first like GitHub does.
  void add(const std::string& repository, int count) {
    // A count of zero still registers one empty page, so the repository exists and simply has no
    // open pull requests.
    std::vector<json::value> pulls;
    for (int number = count; number >= 1; --number) pulls.push_back(pull(repository, number));
    serve(repository, pulls);
  }

  // Serves `pulls` in pages of 100, plus the empty page after a last full one.
  void serve(const std::string& repository, const std::vector<json::value>& pulls) {
    // The <= is what adds the empty page after a full one: 100 pulls give pages 1 and 2, and 99
    // give page 1 alone. The cap means 500 pulls give five full pages and no sixth.
    for (size_t page = 0; page * 100 <= pulls.size() && page < 5; ++page) {
      json::array elements;
      for (size_t index = page * 100; index < std::min(pulls.size(), page * 100 + 100); ++index) {
        elements.push_back(pulls[index]);
      }
      servePage(repository, int(page) + 1, FakeWire::json(elements));
    }
  }

  void servePage(const std::string& repository, int page, FakeWire::Answer answer) {
    // Registering a route again after add() lets a test swap one page for a failure.
    wire_->on("GET", route(repository, page), answer);
  }

  // Returns the listing entry and, as a side effect, records the matching metadata. Both take
  // their id, number and head from the same values, so they describe one pull request.
  json::value pull(const std::string& repository, int number, const std::string& title = "Spin") {
    // The id depends on repository and number together, so number 1 in two repositories gets two
    // ids, while a second call for the same pull request overwrites its metadata and does not add
    // another.
    const std::string id =
        "PR_" + std::to_string(std::hash<std::string>()(repository + "#" + std::to_string(number)));
    const std::string head = revision(number);
    metadata_[id] = json::object{
        {"id", id},
        {"number", number},
        {"repository", {{"nameWithOwner", repository}, {"isArchived", false}}},
        {"headRefOid", head},
        {"reviewDecision", nullptr},
        {"createdAt", "2024-03-20T08:00:00Z"},
        {"updatedAt", "2024-03-30T08:00:00Z"},
        {"commits", checksOf(head)},
        {"viewerReviews", {{"nodes", json::array{}}}},
        {"activity", {{"nodes", json::array{}}}},
        {"timelineItems", {{"nodes", json::array{}}}},
    };
    return json::object{
        {"url", "https://api.github.com/repos/" + repository + "/pulls/" + std::to_string(number)},
        {"id", 1000 + number},
        {"node_id", id},
        {"number", number},
        {"state", "open"},
        {"locked", false},
        {"title", title},
        {"user", {{"login", "hubot"}, {"id", 1}, {"node_id", "U_hubot"}, {"type", "User"}}},
        {"body", nullptr},
        {"created_at", "2024-03-20T08:00:00Z"},
        {"requested_reviewers", json::array{}},
        {"head", {{"label", "acme:spin"}, {"ref", "spin"}, {"sha", head}}},
        {"draft", false},
    };
  }

  static std::string route(const std::string& repository, int page) {
    return "/repos/" + repository + "/pulls?state=open&per_page=100&page=" + std::to_string(page);
  }

 private:
  std::shared_ptr<FakeWire> wire_;
  std::map<std::string, json::value> metadata_;
};

// The members depend on their order: the world and the gateway both take the wire, and the world
// is built before the gateway can ask for anything.
struct RepositoryFixture {
  std::shared_ptr<FakeWire> wire = std::make_shared<FakeWire>();
  RepositoryWorld world{wire};
  GitHubGateway gateway{wire};

  Outcome<Result> load(const std::vector<std::string>& repositories) {
    std::vector<RepositoryName> names;
    for (const auto& name : repositories) names.push_back(RepositoryName::canonical(name));
    // A non-empty name list selects repository mode. Deployments are off, so the requests are
    // listings and metadata queries alone.
    return outcomeOf(gateway.fetchInbox(names, kLogin, kViewerID, false, kNow));
  }
  // Runs the listing step by itself, without the metadata that a full load goes on to fetch.
  Outcome<GitHubGateway::OpenPulls> list(const std::string& repository) {
    return outcomeOf(gateway.listOpenPulls(RepositoryName::canonical(repository)));
  }
  size_t requestsFor(const std::string& repository) const {
    size_t count = 0;
    for (const auto& request : wire->requests()) {
      // The closing slash keeps one repository from matching another whose name merely begins the
      // same way.
      if (request.route.starts_with("/repos/" + repository + "/")) ++count;
    }
    return count;
  }
};

// A page with fewer than 100 entries ends the listing. 400 pulls need a fifth, empty page and are
// complete; 500 fill the fifth page, and since no sixth is asked for, the result counts as
// truncated even though nothing more exists.
TEST(InboxRepositoryMode, ListsUpToFivePagesAndMarksTruncation) {
  const std::pair<int, bool> cases[] = {{0, false},   {99, false},  {100, false},
                                        {400, false}, {499, false}, {500, true}};
  for (const auto& [count, truncated] : cases) {
    SCOPED_TRACE(count);
    RepositoryFixture fixture;
    fixture.world.add("acme/widgets", count);
    const auto outcome = fixture.list("acme/widgets");
    ASSERT_TRUE(std::holds_alternative<GitHubGateway::OpenPulls>(outcome));
    const auto& open = std::get<GitHubGateway::OpenPulls>(outcome);
    EXPECT_EQ(open.truncated, truncated);
    ASSERT_EQ(open.pulls.size(), size_t(count));
    if (count > 0) {
      EXPECT_EQ(open.pulls.front().number, count);
      EXPECT_EQ(open.pulls.back().number, 1);
    }
    // Integer division gives the full pages, plus one for the short or empty page that ends the
    // list: 99 gives 1, 100 gives 2, and 500 would give 6 but is capped at 5.
    EXPECT_EQ(fixture.requestsFor("acme/widgets"), size_t(std::min(count / 100 + 1, 5)));
  }
}

// The page lists 3, 7, 7. The repeated number collapses to its last entry, and the result is
// ordered by number from the highest, not by position on the page.
TEST(InboxRepositoryMode, LaterDuplicateOnAPageWins) {
  RepositoryFixture fixture;
  fixture.world.serve("acme/widgets", {fixture.world.pull("acme/widgets", 3),
                                       fixture.world.pull("acme/widgets", 7, "first sighting"),
                                       fixture.world.pull("acme/widgets", 7, "second sighting")});
  const auto outcome = fixture.list("acme/widgets");
  ASSERT_TRUE(std::holds_alternative<GitHubGateway::OpenPulls>(outcome));
  const auto& pulls = std::get<GitHubGateway::OpenPulls>(outcome).pulls;
  ASSERT_EQ(pulls.size(), 2u);
  EXPECT_EQ(pulls[0].number, 7);
  EXPECT_EQ(pulls[0].title, "second sighting");
  EXPECT_EQ(pulls[1].number, 3);
}

TEST(InboxRepositoryMode, RefusesMalformedPages) {
  // Used just to build entries; its own wire is never asked for anything.
  RepositoryWorld shapes(std::make_shared<FakeWire>());
  auto badHead = shapes.pull("acme/widgets", 2);
  badHead.as_object()["head"].as_object()["sha"] = "HEAD";
  auto numberZero = shapes.pull("acme/widgets", 0);
  auto untitled = shapes.pull("acme/widgets", 4);
  untitled.as_object().erase("title");
  json::array tooLong;
  for (int number = 1; number <= 101; ++number)
    tooLong.push_back(shapes.pull("acme/widgets", number));

  // The first case puts a good entry beside the bad one, so one malformed entry refuses the whole
  // page. The 101 entries are each well formed, so their number alone is at fault. The last answer
  // has status 200, so the failure comes from parsing.
  const std::pair<const char*, FakeWire::Answer> cases[] = {
      {"malformed head", FakeWire::json(json::array{shapes.pull("acme/widgets", 1), badHead})},
      {"number zero", FakeWire::json(json::array{numberZero})},
      {"missing title", FakeWire::json(json::array{untitled})},
      {"101 elements", FakeWire::json(tooLong)},
      {"object instead of list", FakeWire::json({{"message", "Moved"}})},
      {"not JSON", FakeWire::Answer{200, "[{", false, {}}},
  };
  for (const auto& [what, answer] : cases) {
    SCOPED_TRACE(what);
    RepositoryFixture fixture;
    fixture.world.servePage("acme/widgets", 1, answer);
    EXPECT_EQ(failureOf(fixture.list("acme/widgets")), BrokerIssue::responseInvalid);
    // The full load must report the same issue as the listing alone. These entries were recorded
    // in the other world, so the fixture's metadata handler does not know their ids.
    EXPECT_EQ(failureOf(fixture.load({"acme/widgets"})), BrokerIssue::responseInvalid);
  }
}

// Rows follow the order of the names passed in, b/x before a/y, unlike search mode, which sorts by
// repository. Within a repository the highest number still comes first.
TEST(InboxRepositoryMode, KeepsTheFollowedOrderAndReportsTruncation) {
  RepositoryFixture fixture;
  fixture.world.add("b/x", 2);
  fixture.world.add("a/y", 3);
  fixture.world.add("c/z", 500);
  const auto outcome = fixture.load({"b/x", "a/y"});
  ASSERT_TRUE(std::holds_alternative<Result>(outcome));
  const Result& result = std::get<Result>(outcome);
  EXPECT_EQ(keysOf(result.rows),
            (std::vector<std::string>{"b/x#2", "b/x#1", "a/y#3", "a/y#2", "a/y#1"}));
  EXPECT_EQ(result.limit, std::nullopt);
  // The listing entries carry no check results, so a success status can have come only from the
  // metadata answer.
  EXPECT_EQ(result.rows[0].buildStatus, BuildStatus::success) << "metadata was used";

  const auto truncated = fixture.load({"a/y", "c/z"});
  ASSERT_TRUE(std::holds_alternative<Result>(truncated));
  EXPECT_EQ(std::get<Result>(truncated).rows.size(), 503u);
  // One truncated repository marks the whole result, with a default limit because the listing does
  // not tell how many pulls lie beyond it. The 503 rows are 3 from a/y and 500 from c/z.
  EXPECT_EQ(std::get<Result>(truncated).limit, InboxLimit{});
}

// Thirty pull requests fit one listing page but take two metadata queries, since ids are sent in
// batches. The deployment query comes last, and its 502 does not cost any rows.
TEST(InboxRepositoryMode, MetadataAndDeploymentsFollowTheListing) {
  RepositoryFixture fixture;
  fixture.world.add("acme/widgets", 30);
  fixture.wire->onGraphQL("GHZarvoDeployments", FakeWire::Answer{502, "", false, {}});
  const auto outcome = outcomeOf(fixture.gateway.fetchInbox(
      {RepositoryName::canonical("acme/widgets")}, kLogin, kViewerID, true, kNow));
  ASSERT_TRUE(std::holds_alternative<Result>(outcome));
  EXPECT_EQ(std::get<Result>(outcome).rows.size(), 30u);

  std::vector<std::string> operations;
  for (const auto& request : fixture.wire->requests()) {
    operations.push_back(request.route == "/graphql" ? FakeWire::operationOf(request) : "list");
  }
  EXPECT_EQ(operations, (std::vector<std::string>{"list", "GHZarvoPullMetadata",
                                                  "GHZarvoPullMetadata", "GHZarvoDeployments"}));
  const auto metadataQuery = json::parse(*fixture.wire->requests()[1].body).at("query");
  EXPECT_EQ(metadataQuery.as_string(), queries::pullMetadata(true));

  // A failed metadata query fails the load with its own issue.
  fixture.wire->onGraphQL(
      "GHZarvoPullMetadata",
      FakeWire::json({{"errors", json::array{json::object{{"type", "RATE_LIMITED"}}}}}));
  EXPECT_EQ(failureOf(fixture.load({"acme/widgets"})), BrokerIssue::throttled);
}

// Holds every listing request until the test lets it go, and counts how many
// are held at once. `release` false keeps them until cancelled.
class HeldWire final : public GitHubWire {
 public:
  HeldWire(std::shared_ptr<FakeWire> inner, bool release)
      : inner_(std::move(inner)), release_(release) {}

  boost::asio::awaitable<WireResponse> send(CLIAPIRequest request) const override {
    // Matches listing routes by their query part; metadata and deployment requests go straight
    // through and are not counted.
    if (request.route.find("/pulls?") != std::string::npos) {
      ++held;
      maxHeld = std::max(maxHeld, held);
      const auto executor = co_await boost::asio::this_coro::executor;
      if (release_) {
        // Going through the executor's queue once lets other listings that are ready start before
        // this one continues. Without that pause each could finish before the next began, and the
        // overlap would not show.
        co_await boost::asio::post(executor, boost::asio::use_awaitable);
      } else {
        boost::asio::steady_timer never(executor, std::chrono::hours(24));
        boost::system::error_code ignored;
        // Cancelling the wait would normally throw. Redirecting the error into a variable lets the
        // coroutine carry on to the decrement below, so the count returns to zero.
        co_await never.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
      }
      --held;
    }
    co_return co_await inner_->send(std::move(request));
  }

  // Mutable because send() is const. They are plain integers, so the requests have to run on one
  // thread.
  mutable int held = 0;
  mutable int maxHeld = 0;

 private:
  std::shared_ptr<FakeWire> inner_;
  bool release_;
};

// Gives a/repo to j/repo with two pulls each, so a full load has 20 rows. The alphabetical order
// matters to the tests that rely on which repository is second or last.
std::vector<std::string> tenRepositories(RepositoryWorld& world) {
  std::vector<std::string> names;
  for (char owner = 'a'; owner < 'a' + 10; ++owner) {
    names.push_back(std::string(1, owner) + "/repo");
    world.add(names.back(), 2);
  }
  return names;
}

std::vector<RepositoryName> canonicalNames(const std::vector<std::string>& names) {
  std::vector<RepositoryName> canonical;
  for (const auto& name : names) canonical.push_back(RepositoryName::canonical(name));
  return canonical;
}

TEST(InboxRepositoryMode, ListsAtMostFourRepositoriesAtOnce) {
  auto fake = std::make_shared<FakeWire>();
  RepositoryWorld world(fake);
  const auto names = tenRepositories(world);
  auto held = std::make_shared<HeldWire>(fake, true);
  GitHubGateway gateway(held);

  const auto outcome =
      outcomeOf(gateway.fetchInbox(canonicalNames(names), kLogin, kViewerID, false, kNow));
  ASSERT_TRUE(std::holds_alternative<Result>(outcome));
  const auto rows = std::get<Result>(outcome).rows;
  // Two rows per repository means index / 2 names the expected one: rows 0 and 1 belong to a/repo.
  // Listings that overlap must still be joined in the order of the names.
  ASSERT_EQ(rows.size(), 20u);
  for (size_t index = 0; index < rows.size(); ++index) {
    EXPECT_EQ(rows[index].repository, names[index / 2]);
  }
  // Equality checks both sides: no more than four run together, and four really do.
  EXPECT_EQ(held->maxHeld, 4);
}

TEST(InboxRepositoryMode, FirstFailureStopsTheOtherRepositories) {
  auto fake = std::make_shared<FakeWire>();
  RepositoryWorld world(fake);
  auto names = tenRepositories(world);
  // The second repository fails, so it belongs to the first group of four listings.
  world.servePage("b/repo", 1, FakeWire::Answer{404, R"({"message":"Not Found"})", false, {}});
  auto held = std::make_shared<HeldWire>(fake, true);
  GitHubGateway gateway(held);

  EXPECT_EQ(failureOf(outcomeOf(
                gateway.fetchInbox(canonicalNames(names), kLogin, kViewerID, false, kNow))),
            BrokerIssue::githubNotFound);
  // Only the last repository is checked, because others may already be under way when the 404
  // arrives. With ten names and four at a time, j/repo could start only if the load went on after
  // the failure.
  for (const auto& request : fake->requests()) {
    EXPECT_FALSE(request.route.starts_with("/repos/j/repo/")) << request.route;
  }
}

TEST(InboxRepositoryMode, CancellingTheLoadCancelsItsListings) {
  auto fake = std::make_shared<FakeWire>();
  RepositoryWorld world(fake);
  const auto names = tenRepositories(world);
  auto held = std::make_shared<HeldWire>(fake, false);
  GitHubGateway gateway(held);

  // Drives its own context so that it can stop between steps: once when the listings are held, and
  // again after the signal.
  boost::asio::io_context io;
  boost::asio::cancellation_signal signal;
  // The coroutine reads its captures through this lambda object, so the lambda is a named local
  // that outlives the run and not a temporary.
  auto task = [&]() -> boost::asio::awaitable<Result> {
    co_await beginTask();
    co_return co_await gateway.fetchInbox(canonicalNames(names), kLogin, kViewerID, false, kNow);
  };
  // Binding the slot to the completion token is what connects the signal to the spawned coroutine;
  // the future alone offers no way to cancel it.
  auto future = boost::asio::co_spawn(
      io, task(), boost::asio::bind_cancellation_slot(signal.slot(), boost::asio::use_future));
  // poll() runs what is ready and returns without waiting, so it comes back with four listings
  // parked on their 24-hour timers.
  io.poll();
  ASSERT_EQ(held->held, 4);

  signal.emit(boost::asio::cancellation_type::terminal);
  io.poll();  // no timer has expired: only the cancellation can end the listings
  // Checked before get(), which would block forever on an unfinished load because no other thread
  // runs the context.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_THROW(future.get(), Cancelled);
  EXPECT_EQ(held->held, 0);
  // The four requests are the held listings, which pass on to the inner wire once their wait has
  // ended. A fifth would mean that a freed slot was given to another repository.
  EXPECT_EQ(fake->requests().size(), 4u) << "no repository started after the cancellation";
}

}  // namespace
}  // namespace zarvopr
