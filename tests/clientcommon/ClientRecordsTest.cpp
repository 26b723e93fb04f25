// What both clients read out of the broker's replies: the typed records
// (against the broker's own encoder), the facts of a row and of a failure,
// and the actions they send.

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <boost/uuid/string_generator.hpp>
#include <fstream>
#include <sstream>

#include "BrokerRecords.h"
#include "FailureExplanation.h"
#include "FailureFacts.h"
#include "PullActionJson.h"
#include "RowFacts.h"

namespace zarvopr::client {
namespace {

std::string text(const boost::json::value& value) { return boost::json::serialize(value); }

// A row with every member set, each enumeration off its first case.
ReviewRow fullRow() {
  ReviewRow row;
  row.id = boost::uuids::string_generator()("0f8fad5b-d9cb-469f-a165-70867728950e");
  row.repository = "octo-org/api";
  row.number = 42;
  row.title = "Retry \"idempotent\" requests — ダーク";
  row.author = "monalisa";
  row.authorID = "MDQ6VXNlcjE=";
  row.accountID = "MDQ6VXNlcjU4MzIzMQ==";
  row.pullID = "PR_kwDOA1";
  row.revision = std::string(40, 'a');
  row.isDraft = true;
  row.isAuthor = true;
  row.requested = true;
  row.buildStatus = BuildStatus::pending;
  PullCheck check;
  check.name = "build";
  check.status = BuildStatus::failure;
  check.url = "https://github.com/octo-org/api/actions/runs/1001/job/7";
  check.contextID = "CR_1";
  check.links = std::vector<CheckDestination>{{"https://logs.example.com/1", CheckLinkRole::logs,
                                               CheckLinkProvenance::providerURL,
                                               CheckLinkReportedScope::previewAlias}};
  check.deploymentAssociation = CheckDeploymentAssociation{"DE_1", std::string(40, 'b')};
  row.checks = {check, PullCheck{"lint", BuildStatus::success, {}, {}, {}, {}}};
  row.checksCompleteness = CheckCompleteness::truncated;
  row.deploymentLinks = std::vector<PullCheck>{check};
  DeploymentItem deployment;
  deployment.source = DeploymentSource::checkLink;
  deployment.sourceID = "CR_1";
  deployment.revision = row.revision;
  deployment.environment = "Preview";
  deployment.provider = "vercel";
  deployment.checkName = "Preview deployment";
  deployment.reportedState = "SUCCESS";
  deployment.reportedConclusion = "success";
  deployment.recognitionEvidence = DeploymentRecognitionEvidence::providerDashboard;
  deployment.destinations = {{"https://api-git-retry.vercel.app", CheckLinkRole::preview,
                              CheckLinkProvenance::statusTarget,
                              CheckLinkReportedScope::branchPreview}};
  row.deployments = std::vector<DeploymentItem>{deployment};
  row.deploymentCompleteness = CheckCompleteness::unavailable;
  row.reviewRequestID = "RRE_1";
  row.fullyApproved = false;
  row.createdAt = Date::fromReferenceSeconds(1.5);
  row.updatedAt = Date::fromReferenceSeconds(800000000);
  row.viewerReview = ViewerReview{ViewerReview::State::changesRequested, std::string(40, 'c'), true,
                                  Date::fromReferenceSeconds(7)};
  return row;
}

PullDetail fullDetail() {
  PullDetail detail;
  detail.pullID = "PR_kwDOA1";
  detail.repository = "octo-org/api";
  detail.number = 42;
  detail.state = PullDetail::State::merged;
  detail.isDraft = true;
  detail.baseRef = "main";
  detail.headRef = "retry";
  detail.labels = {{"bug", "d73a4a"}};
  detail.milestone = "v2.4";
  detail.assignees = {"octocat"};
  detail.reviewers = {{"API Reviewers", true, PullDetail::Reviewer::Status::dismissed, "api"},
                      {"hubot", false, PullDetail::Reviewer::Status::approved, std::nullopt}};
  detail.commitCount = 4;
  PullDetail::Event event;
  event.id = "PRR_1";
  event.kind = PullDetail::Event::Kind::review;
  event.actor = "hubot";
  event.date = Date::fromReferenceSeconds(3);
  event.text = "Please cap the delay.";
  event.textTruncated = true;
  event.reviewState = ViewerReview::State::approved;
  event.subject = "bug";
  event.subjectColor = "d73a4a";
  event.revision = std::string(40, 'd');
  event.codeComments = 0;
  PullDetail::Event opened;
  opened.id = "opened:PR_kwDOA1";
  detail.events = {event, opened};
  detail.earlierEvents = 250;
  return detail;
}

TEST(BrokerRecordsTest, ReadBackEverythingTheBrokerWrites) {
  InboxPage page;
  page.account = "octocat";
  page.repositories = {"octo-org/api"};
  page.fetchedAt = Date::fromReferenceSeconds(819320675.234395);
  page.accountID = "MDQ6VXNlcjU4MzIzMQ==";
  page.rows = {fullRow()};
  page.limit = InboxLimit{120};
  auto read = records::readInboxPage(toJsonText(page));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->skipped, 0u);
  EXPECT_EQ(read->record, page);

  auto detail = records::readPullDetail(text(toJson(fullDetail())));
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->record, fullDetail());

  ConnectionSummary summary{std::string(kBackend),
                            "octocat",
                            "MDQ6",
                            {"a/b"},
                            "/usr/bin/gh",
                            CLIEnvironmentInfo{"/usr/bin/gh", "/home/u", "/home/u/.config/gh", true,
                                               "ghe.example.com", "2.23.0", "2.40.0"}};
  EXPECT_EQ(records::readConnectionSummary(text(toJson(summary))), summary);
  GitHubAccountChoices choices{std::string(kBackend), {"octocat", "hubot"}, "hubot"};
  EXPECT_EQ(records::readAccountChoices(text(toJson(choices))), choices);
  UncertainApprovalResolution resolution{std::string(kBackend), true};
  EXPECT_EQ(records::readResolution(text(toJson(resolution))), resolution);
}

TEST(BrokerRecordsTest, WhatThisClientDoesNotKnowIsLeftOutAndCounted) {
  // A newer broker: an unknown link role, deployment source, event kind and
  // reviewer status, and a build status and completeness nobody knows yet.
  const char* page =
      R"({"rows":[{"id":"0F8FAD5B-D9CB-469F-A165-70867728950E","repository":"o/r",)"
      R"("number":1,"buildStatus":"cancelled","checksCompleteness":"partial",)"
      R"("checks":[{"name":"a","status":"weird","links":[{"url":"https://x.y","role":"video",)"
      R"("provenance":"checkDetails"},{"url":"https://x.z","role":"logs"}]}],)"
      R"("deployments":[{"source":"somewhere","destinations":[]}],)"
      R"("viewerReview":{"state":"blessed","revision":"r"}}]})";
  auto read = records::readInboxPage(page);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->record.rows.size(), 1u);
  const ReviewRow& row = read->record.rows[0];
  EXPECT_EQ(row.buildStatus, BuildStatus::unknown);
  EXPECT_FALSE(row.checksCompleteness);
  ASSERT_EQ(row.checks.size(), 1u);
  EXPECT_EQ(row.checks[0].status, BuildStatus::unknown);
  ASSERT_EQ(row.checks[0].links->size(), 1u);
  EXPECT_EQ(row.checks[0].links->front().provenance, CheckLinkProvenance::unclassified);
  EXPECT_TRUE(row.deployments && row.deployments->empty());
  EXPECT_FALSE(row.viewerReview);
  EXPECT_EQ(read->skipped, 2u);

  auto detail = records::readPullDetail(
      R"({"state":"locked","reviewers":[{"name":"a","status":"thinking"},{"name":"b","status":"approved"}],)"
      R"("events":[{"kind":"teleported"},{"kind":"closed","actor":7}],"labels":["x"],"number":"42"})");
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->record.state, PullDetail::State::open);
  ASSERT_EQ(detail->record.reviewers.size(), 1u);
  ASSERT_EQ(detail->record.events.size(), 1u);
  EXPECT_EQ(detail->record.events[0].kind, PullDetail::Event::Kind::closed);
  EXPECT_FALSE(detail->record.events[0].actor);
  EXPECT_EQ(detail->record.number, 0);
  EXPECT_EQ(detail->skipped, 3u);
}

TEST(BrokerRecordsTest, EveryCutOfARecordedPageIsRefusedWhole) {
  std::ifstream file(ZARVOPR_SOURCE_DIR "/tests/desktop/fixtures/inbox.json");
  std::stringstream whole;
  whole << file.rdbuf();
  std::string json = whole.str();
  ASSERT_TRUE(records::readInboxPage(json));
  // The last bytes are the closing brace and a line break.
  size_t complete = json.rfind('}');
  for (size_t length = 0; length < complete; ++length) {
    ASSERT_FALSE(records::readInboxPage(std::string_view(json).substr(0, length))) << length;
  }
}

TEST(BrokerRecordsTest, AnApprovalIsNeverGuessed) {
  for (const char* reply : {R"({"backend":"gh-cli-v6"})", R"({"approved":"true"})",
                            R"({"approved":1})", "[true]", "true"}) {
    SCOPED_TRACE(reply);
    EXPECT_FALSE(records::readResolution(reply));
  }
  EXPECT_EQ(records::readResolution(R"({"approved":false})")->approved, false);
}

TEST(RowFactsTest, WorkflowRunsComeFromTheRowsOwnRepository) {
  struct Case {
    const char* url;
    std::optional<int64_t> run;
  };
  const Case cases[] = {
      {"https://github.com/octo-org/api/actions/runs/1001/job/7", 1001},
      {"https://github.com/Octo-Org/API/actions/runs/1001", 1001},
      {"https://ghe.example.com/octo-org/api/actions/runs/5?check_suite_focus=true", 5},
      {"https://github.com/octo-org/web/actions/runs/1001", std::nullopt},
      {"https://github.com/octo-org/api-other/actions/runs/1001", std::nullopt},
      {"https://github.com/octo-org/api/actions/runs/", std::nullopt},
      {"https://github.com/octo-org/api/actions/runs/12x", std::nullopt},
      {"https://github.com/octo-org/api/actions/runs/0", std::nullopt},
      {"https://github.com/octo-org/api/actions/runs/99999999999999999999", std::nullopt},
      {"http://github.com/octo-org/api/actions/runs/1", std::nullopt},
      {"https://circleci.com/gh/octo-org/api/77", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    PullCheck check;
    check.url = c.url;
    EXPECT_EQ(workflowRunID(check, "octo-org/api"), c.run);
  }
}

TEST(RowFactsTest, ARowsSectionChecksRunsAndPreviews) {
  ReviewRow row = fullRow();
  EXPECT_EQ(sectionOf(row), InboxSection::reviewRequested);
  row.requested = false;
  EXPECT_EQ(sectionOf(row), InboxSection::yours);
  row.isAuthor = false;
  EXPECT_EQ(sectionOf(row), InboxSection::reviewed);
  row.viewerReview.reset();
  EXPECT_EQ(sectionOf(row), InboxSection::followed);

  auto failed = [](int64_t run) {
    PullCheck check;
    check.status = BuildStatus::failure;
    check.url = "https://github.com/octo-org/api/actions/runs/" + std::to_string(run);
    return check;
  };
  PullCheck passed = failed(7);
  passed.status = BuildStatus::success;
  row.checks = {failed(3), passed, failed(1), failed(3)};
  EXPECT_EQ(failedRunIDs(row), (std::vector<int64_t>{3, 1}));
  EXPECT_EQ(countChecks(row.checks), (CheckCounts{1, 3, 0, 0}));

  DeploymentItem first;
  first.checkName = "Preview deployment";
  first.destinations = {{"https://a.example.com", CheckLinkRole::external, {}, {}},
                        {"https://b.example.com", CheckLinkRole::preview, {}, {}}};
  DeploymentItem second;
  second.provider = "vercel";
  second.environment = "Production";
  second.destinations = {{"https://a.example.com", CheckLinkRole::preview, {}, {}},
                         {"https://c.example.com", CheckLinkRole::deployment, {}, {}}};
  row.deployments = std::vector<DeploymentItem>{first, second};
  EXPECT_EQ(previewLinks(row),
            (std::vector<PreviewLink>{{"https://b.example.com", "Preview deployment"},
                                      {"https://a.example.com", "Preview deployment"},
                                      {"https://c.example.com", "Production"}}));
}

TEST(FailureFactsTest, EachWireFormNamesItsIssue) {
  struct Case {
    const char* wire;
    const char* issue;
    std::optional<double> resumesAt;
    std::optional<std::string> repository;
  };
  const Case cases[] = {
      {"busy", "busy", {}, {}},
      {R"(ZarvoPR.throttle.v1:{"resumesAt":800000000.5})", "throttled", 800000000.5, {}},
      {"ZarvoPR.throttle.v1:{}", "throttled", {}, {}},
      {"ZarvoPR.throttle.v1:not json", "throttled", {}, {}},
      {R"(ZarvoPR.connection.v1:{"issue":"githubNotFound","account":"octocat","repository":"o/r","check":"pullRequests"})",
       "githubNotFound",
       {},
       "o/r"},
      {"ZarvoPR.connection.v1:[", "transportUnavailable", {}, {}},
      {R"(ZarvoPR.cli.v1:{"issue":"cliMissing","environment":{}})", "cliMissing", {}, {}},
      {"ZarvoPR.cli.v1:", "cliCommandFailed", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wire);
    auto facts = FailureFacts::read(c.wire);
    EXPECT_EQ(facts.issue, c.issue);
    EXPECT_EQ(facts.resumesAt.has_value(), c.resumesAt.has_value());
    if (c.resumesAt) {
      EXPECT_EQ(facts.resumesAt->referenceSeconds(), *c.resumesAt);
    }
    EXPECT_EQ(facts.repository, c.repository);
  }
}

TEST(FailureExplanationTest, EachClientWordsWhatToDoItsOwnWay) {
  Remedies desktop{"reload the inbox (F5)", "check the account at the top of the window",
                   "use Check on GitHub"};
  EXPECT_EQ(explainFailure("snapshotExpired"),
            "that inbox entry expired: run zarvopr inbox and try again");
  EXPECT_EQ(explainFailure("snapshotExpired", desktop),
            "that inbox entry expired: reload the inbox (F5) and try again");
  EXPECT_EQ(explainFailure("uncertainSubmission"),
            "it is not known whether GitHub received it: check on GitHub (or zarvopr resolve "
            "TICKET)");
  EXPECT_EQ(explainFailure("uncertainSubmission", desktop),
            "it is not known whether GitHub received it: use Check on GitHub");
  EXPECT_EQ(explainFailure("differentAccounts", desktop),
            "the account changed meanwhile: check the account at the top of the window and try "
            "again");
  // A placeholder in outside text is not the table's: it stays as it came.
  EXPECT_EQ(explainFailure("new{reload}", desktop), "the broker reported: new{reload}");
}

TEST(PullActionJsonTest, TheBrokerReadsBackWhatTheClientSends) {
  const PullAction actions[] = {
      {PullAction::Comment{"Looks \"good\"\n— ダーク \\ done"}},
      {PullAction::RerequestReviews{{"hubot", "monalisa"}, {"api-reviewers"}}},
      {PullAction::RerequestReviews{{}, {"a"}}},
      {PullAction::RerunFailedJobs{9007199254740993}},
      {PullAction::Close{}},
  };
  for (const auto& action : actions) {
    std::string json = encode(action);
    SCOPED_TRACE(json);
    EXPECT_EQ(PullAction::decode(json), action);
  }
}

}  // namespace
}  // namespace zarvopr::client
