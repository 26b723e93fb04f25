#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <boost/uuid/string_generator.hpp>
#include <set>

#include "wire/ConnectionRecords.h"
#include "wire/InboxPage.h"
#include "wire/Json.h"
#include "wire/PullDetail.h"
#include "wire/Text.h"

namespace zarvopr {
namespace {

std::set<std::string> keys(const boost::json::value& value) {
  std::set<std::string> out;
  for (const auto& member : value.as_object()) out.insert(std::string(member.key()));
  return out;
}

// Absent optionals must be omitted: a null anywhere is a fault.
bool containsNull(const boost::json::value& value) {
  if (value.is_null()) return true;
  if (value.is_array()) {
    for (const auto& element : value.get_array()) {
      if (containsNull(element)) return true;
    }
  }
  if (value.is_object()) {
    for (const auto& member : value.get_object()) {
      if (containsNull(member.value())) return true;
    }
  }
  return false;
}

// Round trip through the text the client receives.
boost::json::value encoded(const boost::json::value& value) {
  return boost::json::parse(json::serialize(value));
}

ReviewRow minimalRow() {
  ReviewRow row;
  row.id = boost::uuids::string_generator()("0f8fad5b-d9cb-469f-a165-70867728950e");
  row.repository = "octo/widgets";
  row.number = 42;
  row.title = "Fix";
  row.author = "octo";
  row.revision = std::string(40, 'a');
  return row;
}

TEST(ReviewRow, MinimalRowWritesOnlyAlwaysPresentMembers) {
  auto json = encoded(toJson(minimalRow()));
  EXPECT_EQ(keys(json),
            (std::set<std::string>{"id", "repository", "number", "title", "author", "revision",
                                   "isDraft", "isAuthor", "requested", "buildStatus", "checks"}));
  EXPECT_EQ(json.at("id"), "0F8FAD5B-D9CB-469F-A165-70867728950E");
  EXPECT_EQ(json.at("number"), 42);
  EXPECT_EQ(json.at("buildStatus"), "unknown");
  EXPECT_TRUE(json.at("checks").as_array().empty());
}

TEST(ReviewRow, FullRowWritesEveryMemberUnderItsName) {
  auto row = minimalRow();
  row.authorID = "U_a";
  row.accountID = "U_v";
  row.pullID = "PR_1";
  row.checksCompleteness = CheckCompleteness::truncated;
  row.deploymentLinks = std::vector<PullCheck>{};
  DeploymentItem fromCheck;
  fromCheck.source = DeploymentSource::checkLink;
  row.deployments = std::vector<DeploymentItem>{fromCheck};
  row.deploymentCompleteness = CheckCompleteness::unavailable;
  row.reviewRequestID = "RR_1";
  row.fullyApproved = false;
  row.createdAt = Date::fromReferenceSeconds(1);
  row.updatedAt = Date::fromReferenceSeconds(2.75);
  row.viewerReview = ViewerReview{ViewerReview::State::changesRequested, "abc", false, {}};
  auto json = encoded(toJson(row));

  EXPECT_EQ(keys(json).size(), 23u);
  EXPECT_FALSE(containsNull(json));
  EXPECT_EQ(json.at("createdAt"), 1);
  EXPECT_EQ(json.at("updatedAt"), 2.75);
  EXPECT_EQ(json.at("fullyApproved"), false);
  EXPECT_EQ(json.at("checksCompleteness"), "truncated");
  EXPECT_EQ(json.at("deploymentCompleteness"), "unavailable");
  EXPECT_EQ(json.at("deployments").at(0).at("source"), "checkPreview");
  EXPECT_EQ(json.at("viewerReview"),
            boost::json::parse(R"({"state":"changesRequested","revision":"abc",
                                   "newComments":false})"));
}

TEST(ReviewRow, NestedRecordsOmitAbsentMembers) {
  PullCheck bare{"build", BuildStatus::pending, {}, {}, {}, {}};
  EXPECT_EQ(encoded(toJson(bare)), boost::json::parse(R"({"name":"build","status":"pending"})"));

  PullCheck full{"deploy",
                 BuildStatus::success,
                 "https://ci/1",
                 "CTX",
                 std::vector<CheckDestination>{{"https://p", CheckLinkRole::preview,
                                                CheckLinkProvenance::providerURL,
                                                CheckLinkReportedScope::previewAlias}},
                 CheckDeploymentAssociation{"D_1", "rev"}};
  EXPECT_EQ(encoded(toJson(full)), boost::json::parse(R"({"name":"deploy","status":"success",
      "url":"https://ci/1","contextID":"CTX",
      "links":[{"url":"https://p","role":"preview","provenance":"providerURL",
                "reportedScope":"previewAlias"}],
      "deploymentAssociation":{"id":"D_1","revision":"rev"}})"));

  DeploymentItem item;
  item.sourceID = "D";
  item.revision = "rev";
  EXPECT_EQ(encoded(toJson(item)),
            boost::json::parse(R"({"source":"githubDeployment","sourceID":"D","revision":"rev",
                                   "destinations":[]})"));
  item.environment = "prod";
  item.provider = "p";
  item.checkName = "c";
  item.reportedState = "SUCCESS";
  item.reportedConclusion = "ok";
  item.recognitionEvidence = DeploymentRecognitionEvidence::providerDashboard;
  auto itemJson = encoded(toJson(item));
  EXPECT_EQ(keys(itemJson).size(), 10u);
  EXPECT_EQ(itemJson.at("recognitionEvidence"), "providerDashboard");
  EXPECT_EQ(itemJson.at("reportedState"), "SUCCESS");

  ViewerReview review{ViewerReview::State::approved, "r", true, Date::fromReferenceSeconds(-3)};
  EXPECT_EQ(encoded(toJson(review)), boost::json::parse(R"({"state":"approved","revision":"r",
      "newComments":true,"submittedAt":-3})"));
}

TEST(ReviewRow, PullCheckIdentity) {
  PullCheck check{"build", BuildStatus::success, {}, {}, {}, {}};
  EXPECT_EQ(identity(check), "build|");
  check.url = "https://ci/1";
  EXPECT_EQ(identity(check), "build|https://ci/1");
  check.contextID = "abc";
  EXPECT_EQ(identity(check), "context:abc");
}

template <typename Enum, size_t N>
void expectWireNames(const char* const (&names)[N]) {
  for (size_t i = 0; i < N; ++i) EXPECT_EQ(wireName(static_cast<Enum>(i)), names[i]);
}

TEST(WireEnumerations, NamesInDeclarationOrder) {
  expectWireNames<BuildStatus>({"success", "failure", "pending", "unknown"});
  expectWireNames<CheckCompleteness>({"complete", "truncated", "unavailable"});
  expectWireNames<CheckLinkRole>({"details", "logs", "deployment", "preview", "external"});
  expectWireNames<CheckLinkProvenance>({"checkDetails", "statusTarget", "githubDeploymentStatus",
                                        "providerURL", "providerSummary", "unclassified"});
  expectWireNames<CheckLinkReportedScope>({"branchPreview", "previewAlias"});
  expectWireNames<DeploymentSource>(
      {"githubDeployment", "checkPreview", "checkRun", "statusContext"});
  expectWireNames<DeploymentRecognitionEvidence>(
      {"linkedDeployment", "providerIntegration", "providerDashboard", "nameHeuristic"});
  expectWireNames<ViewerReview::State>({"commented", "changesRequested", "dismissed", "approved"});
  expectWireNames<PullDetail::State>({"open", "closed", "merged"});
  expectWireNames<PullDetail::Reviewer::Status>(
      {"requested", "approved", "changesRequested", "commented", "dismissed"});
  expectWireNames<PullDetail::Event::Kind>(
      {"opened", "comment", "review", "commit", "reviewRequested", "reviewRequestRemoved",
       "readyForReview", "convertedToDraft", "forcePushed", "labeled", "unlabeled", "assigned",
       "merged", "closed", "reopened", "reviewDismissed"});
}

TEST(InboxPage, LimitIsOmittedEmptyOrCounted) {
  InboxPage page;
  page.account = "octo";
  page.repositories = {"octo/widgets"};
  page.fetchedAt = Date::fromReferenceSeconds(10.5);
  page.rows = {minimalRow()};
  auto json = encoded(toJson(page));
  EXPECT_EQ(keys(json),
            (std::set<std::string>{"backend", "account", "repositories", "fetchedAt", "rows"}));
  EXPECT_EQ(json.at("backend"), "gh-cli-v6");
  EXPECT_EQ(json.at("fetchedAt"), 10.5);
  EXPECT_EQ(json.at("rows").as_array().size(), 1u);

  page.limit = InboxLimit{};
  page.accountID = "U_v";
  json = encoded(toJson(page));
  EXPECT_EQ(json.at("limit"), boost::json::object{});
  EXPECT_EQ(json.at("accountID"), "U_v");
  page.limit->notLoaded = 0;
  EXPECT_EQ(encoded(toJson(page)).at("limit"), boost::json::parse(R"({"notLoaded":0})"));
}

TEST(PullDetail, OptionalMembersOmittedRequiredAlwaysWritten) {
  PullDetail detail;
  detail.pullID = "PR_1";
  detail.repository = "octo/widgets";
  detail.number = 7;
  detail.state = PullDetail::State::merged;
  detail.labels = {{"bug", "d73a4a"}};
  detail.reviewers = {{"core", true, PullDetail::Reviewer::Status::requested, "core"},
                      {"octo", false, PullDetail::Reviewer::Status::approved, {}}};
  PullDetail::Event opened;
  opened.id = "opened:PR_1";
  PullDetail::Event review;
  review.id = "R_1";
  review.kind = PullDetail::Event::Kind::review;
  review.codeComments = 0;
  review.reviewState = ViewerReview::State::dismissed;
  review.date = Date::fromReferenceSeconds(1);
  detail.events = {opened, review};
  detail.earlierEvents = 3;
  auto json = encoded(toJson(detail));

  EXPECT_FALSE(containsNull(json));
  EXPECT_EQ(keys(json).size(), 14u);
  EXPECT_FALSE(json.as_object().contains("milestone"));
  EXPECT_EQ(json.at("state"), "merged");
  EXPECT_EQ(json.at("labels"), boost::json::parse(R"([{"name":"bug","color":"d73a4a"}])"));
  EXPECT_EQ(json.at("reviewers"),
            boost::json::parse(R"([{"name":"core","isTeam":true,"status":"requested",
                                    "slug":"core"},
                                   {"name":"octo","isTeam":false,"status":"approved"}])"));
  EXPECT_EQ(json.at("events").at(0),
            boost::json::parse(R"({"id":"opened:PR_1","kind":"opened","textTruncated":false})"));
  EXPECT_EQ(json.at("events").at(1),
            boost::json::parse(R"({"id":"R_1","kind":"review","date":1,"textTruncated":false,
                                   "reviewState":"dismissed","codeComments":0})"));
  EXPECT_EQ(json.at("earlierEvents"), 3);

  detail.milestone = "v1";
  EXPECT_EQ(encoded(toJson(detail)).at("milestone"), "v1");
}

TEST(ConnectionRecords, AbsentMembersOmitted) {
  ConnectionSummary summary;
  summary.account = "octo";
  EXPECT_EQ(encoded(toJson(summary)),
            boost::json::parse(R"({"backend":"gh-cli-v6","account":"octo","repositories":[]})"));
  summary.accountID = "U_1";
  summary.cliPath = "/usr/bin/gh";
  summary.cliEnvironment = CLIEnvironmentInfo{std::nullopt, "/h", "/h/.config/gh", false};
  summary.repositories = {"a/b"};
  EXPECT_EQ(encoded(toJson(summary)), boost::json::parse(R"({"backend":"gh-cli-v6",
      "account":"octo","accountID":"U_1","repositories":["a/b"],"cliPath":"/usr/bin/gh",
      "cliEnvironment":{"homeDirectory":"/h","configDirectory":"/h/.config/gh",
                        "configurationPresent":false}})"));

  GitHubAccountChoices choices;
  EXPECT_EQ(encoded(toJson(choices)), boost::json::parse(R"({"backend":"gh-cli-v6","logins":[]})"));
  choices.logins = {"a", "b"};
  choices.active = "b";
  EXPECT_EQ(encoded(toJson(choices)),
            boost::json::parse(R"({"backend":"gh-cli-v6","logins":["a","b"],"active":"b"})"));

  EXPECT_EQ(encoded(toJson(UncertainApprovalResolution{"gh-cli-v6", true})),
            boost::json::parse(R"({"backend":"gh-cli-v6","approved":true})"));
}

// Paths come from the file system and the environment in any encoding; the
// reply must stay valid UTF-8, so what is not is left out.
TEST(ConnectionRecords, PathsThatAreNotUTF8AreLeftOut) {
  const std::string latin1Home = "/home/j\xF6rg";
  const std::string home = "/home/j\u00F6rg";
  struct Case {
    std::string label;
    std::optional<std::string> cliPath;
    CLIEnvironmentInfo environment;
    std::string expected;  // cliPath and cliEnvironment members of the record
  } cases[] = {
      {"UTF-8 paths",
       "/opt/\u00F6/gh",
       {"/opt/\u00F6/gh", home, home + "/.config/gh", true},
       R"("cliPath":"/opt/\u00F6/gh","cliEnvironment":{"executablePath":"/opt/\u00F6/gh",
          "homeDirectory":"/home/j\u00F6rg","configDirectory":"/home/j\u00F6rg/.config/gh",
          "configurationPresent":true})"},
      {"Latin-1 home",
       "/usr/bin/gh",
       {"/usr/bin/gh", latin1Home, latin1Home + "/.config/gh", true},
       R"("cliPath":"/usr/bin/gh")"},
      {"Latin-1 configuration",
       "/usr/bin/gh",
       {"/usr/bin/gh", home, "/etc/gh\xF6", false},
       R"("cliPath":"/usr/bin/gh")"},
      {"Latin-1 executable",
       latin1Home + "/bin/gh",
       {latin1Home + "/bin/gh", "/h", "/h/.config/gh", false},
       R"("cliEnvironment":{"homeDirectory":"/h","configDirectory":"/h/.config/gh",
          "configurationPresent":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    ConnectionSummary summary;
    summary.account = "octo";
    summary.cliPath = c.cliPath;
    summary.cliEnvironment = c.environment;
    const std::string text = boost::json::serialize(toJson(summary));
    if (!text::isValidUtf8(text)) {
      ADD_FAILURE() << "not UTF-8: " << text;
      continue;
    }
    EXPECT_EQ(encoded(toJson(summary)),
              boost::json::parse(R"({"backend":"gh-cli-v6","account":"octo","repositories":[],)" +
                                 c.expected + "}"));
  }
}

}  // namespace
}  // namespace zarvopr
