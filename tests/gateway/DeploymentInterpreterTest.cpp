#include "gateway/DeploymentInterpreter.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>

#include "gateway/CheckInterpretation.h"

namespace zarvopr {
namespace {

namespace json = boost::json;
using Evidence = DeploymentRecognitionEvidence;

constexpr std::string_view kHead = "0123456789abcdef0123456789abcdef01234567";
constexpr std::string_view kOtherCommit = "fedcba9876543210fedcba9876543210fedcba98";

// The deployments recognised among the checks of a head commit with `contexts`.
std::vector<DeploymentItem> recognised(json::array contexts) {
  json::object rollup{
      {"state", "SUCCESS"},
      {"contexts", {{"pageInfo", {{"hasNextPage", false}}}, {"nodes", std::move(contexts)}}}};
  json::object commit{{"oid", kHead}, {"statusCheckRollup", std::move(rollup)}};
  json::object metadata{{"commits", {{"nodes", json::array{{{"commit", std::move(commit)}}}}}}};
  return interpretChecks(decodePullMetadata(metadata), kHead).deployments;
}

json::object run(std::string_view name, std::string_view slug = "",
                 std::string_view detailsUrl = "https://github.com/o/r/actions/runs/9") {
  json::object context{{"id", "CR_kwDOA1"},
                       {"name", name},
                       {"status", "COMPLETED"},
                       {"conclusion", "SUCCESS"},
                       {"detailsUrl", detailsUrl}};
  if (!slug.empty()) context["checkSuite"] = {{"app", {{"slug", slug}}}};
  return context;
}

json::object status(std::string_view context) {
  return {{"id", "SC_kwDOA2"},
          {"context", context},
          {"state", "SUCCESS"},
          {"targetUrl", "https://ci.example.com/jobs/4"}};
}

TEST(DeploymentInterpreterTest, RecognisesProviderChecks) {
  struct Case {
    std::string label;
    json::object context;
    std::optional<Evidence> evidence;
    std::optional<std::string> provider;
  } cases[] = {
      {"pages app", run("Build", "cloudflare-pages"), Evidence::providerIntegration, "Cloudflare"},
      {"workers app", run("Build", "Cloudflare-Workers"), Evidence::providerIntegration,
       "Cloudflare"},
      {"vercel app", run("Preview – web", "vercel"), Evidence::providerIntegration, "Vercel"},
      {"deploy / production", status("deploy / production"), Evidence::nameHeuristic, std::nullopt},
      {"deploy-aws-lambda", status("deploy-aws-lambda"), Evidence::nameHeuristic, "AWS"},
      {"deploy-tests", status("deploy-tests"), std::nullopt, std::nullopt},
      {"deployment plan", status("Deployment plan"), std::nullopt, std::nullopt},
      {"Cloudflare Pages", status("Cloudflare Pages"), Evidence::nameHeuristic, "Cloudflare"},
      {"cloudflare alone", status("cloudflare"), std::nullopt, std::nullopt},
      {"vercel", status("vercel"), Evidence::nameHeuristic, "Vercel"},
      {"preview vercel", status("preview vercel"), std::nullopt, std::nullopt},
      {"deployer", status("deployer"), std::nullopt, std::nullopt},
      {"dashboard host", run("Preview", "some-app", "https://dash.cloudflare.com/acc/pages"),
       Evidence::providerDashboard, "Cloudflare"},
      {"dashboard sub-host", run("Preview", "some-app", "https://eu.dash.cloudflare.com/acc"),
       std::nullopt, std::nullopt},
      {"plain build", run("build", "github-actions"), std::nullopt, std::nullopt},
      // Names and slugs lower-case by Unicode rules before words are read.
      {"vercel app, upper case", run("Build", "VERCEL"), Evidence::providerIntegration, "Vercel"},
      {"slug with a Kelvin sign", run("Build", "cloudflare-wor\u212Aers"),
       Evidence::providerIntegration, "Cloudflare"},
      {"slug with a trailing space", run("build", "cloudflare-pages "), std::nullopt, std::nullopt},
      {"slug prefix", run("build", "cloudflare-page"), std::nullopt, std::nullopt},
      {"non-ASCII splits words", status("DEPLOY\u00E9AWS"), Evidence::nameHeuristic, "AWS"},
      {"dash-joined exclusion", status("Deploy\u2013Tests"), std::nullopt, std::nullopt},
      {"vercel first, upper case", status("VERCEL \u2013 preview"), Evidence::nameHeuristic,
       "Vercel"},
  };
  for (const auto& c : cases) {
    auto items = recognised({c.context});
    ASSERT_EQ(items.size(), c.evidence ? 1u : 0u) << c.label;
    if (!c.evidence) continue;
    EXPECT_EQ(items[0].recognitionEvidence, c.evidence) << c.label;
    EXPECT_EQ(items[0].provider, c.provider) << c.label;
  }
}

TEST(DeploymentInterpreterTest, LinkedDeploymentMustMatchTheHead) {
  struct Case {
    std::string label;
    json::value deployment;
    bool recognised;
  } cases[] = {
      {"head", json::object{{"id", "DE_kwDO9"}, {"commitOid", kHead}}, true},
      {"other commit", json::object{{"id", "DE_kwDO9"}, {"commitOid", kOtherCommit}}, false},
      {"no commit", json::object{{"id", "DE_kwDO9"}}, false},
      {"no id", json::object{{"commitOid", kHead}}, false},
  };
  for (const auto& c : cases) {
    // The app and the name would be evidence on their own; a linked
    // deployment that does not check out silences them.
    auto context = run("deploy", "vercel");
    context["deployment"] = c.deployment;
    auto items = recognised({context});
    ASSERT_EQ(items.size(), c.recognised ? 1u : 0u) << c.label;
    if (!c.recognised) continue;
    EXPECT_EQ(items[0].recognitionEvidence, Evidence::linkedDeployment);
    EXPECT_EQ(items[0].provider, "Vercel");
  }
}

TEST(DeploymentInterpreterTest, ItemsCarryWhatTheCheckReported) {
  auto checkRun = run("deploy", "vercel");
  checkRun["status"] = "COMPLETED";
  checkRun["conclusion"] = "action_required";
  auto statusItems = recognised({status("deploy / staging")});
  auto runItems = recognised({checkRun});
  ASSERT_EQ(statusItems.size(), 1u);
  ASSERT_EQ(runItems.size(), 1u);

  DeploymentItem expectedStatus;
  expectedStatus.source = DeploymentSource::statusContext;
  expectedStatus.sourceID = "SC_kwDOA2";
  expectedStatus.revision = std::string(kHead);
  expectedStatus.checkName = "deploy / staging";
  expectedStatus.reportedState = "SUCCESS";
  expectedStatus.recognitionEvidence = Evidence::nameHeuristic;
  expectedStatus.destinations = {{"https://ci.example.com/jobs/4", CheckLinkRole::external,
                                  CheckLinkProvenance::statusTarget, std::nullopt}};
  EXPECT_EQ(statusItems[0], expectedStatus);

  EXPECT_EQ(runItems[0].source, DeploymentSource::checkRun);
  EXPECT_EQ(runItems[0].reportedState, "COMPLETED");
  EXPECT_FALSE(runItems[0].reportedConclusion);  // not a reported token
}

TEST(DeploymentInterpreterTest, ReportedTokenRule) {
  struct Case {
    std::optional<std::string> value;
    bool kept;
  } cases[] = {
      {"SUCCESS", true},
      {"IN_PROGRESS", true},
      {"ERROR_2", true},
      {std::string(64, 'A'), true},
      {std::string(65, 'A'), false},
      {"", false},
      {"success", false},
      {"IN PROGRESS", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto token = deployments::reportedToken(c.value);
    EXPECT_EQ(token.has_value(), c.kept) << c.value.value_or("(none)");
    if (c.kept) {
      EXPECT_EQ(token, c.value);
    }
  }
}

TEST(DeploymentInterpreterTest, CloudflarePreviewFromLinkAndSummary) {
  using Scope = CheckLinkReportedScope;
  using Provenance = CheckLinkProvenance;
  const std::string branch = "https://feature-x.site.pages.dev";
  const std::string alias = "https://feature-x-site.acc.workers.dev";
  const std::string other = "https://abc123.site.pages.dev";
  struct Case {
    std::string label;
    std::optional<std::string> rawLink;
    std::optional<std::string> summary;
    std::optional<CheckDestination> expected;
  };
  auto fromSummary = [](std::string url, std::optional<Scope> scope = std::nullopt) {
    return CheckDestination{std::move(url), CheckLinkRole::external, Provenance::providerSummary,
                            scope};
  };
  const std::string huge(65537 - 40, 'x');
  Case cases[] = {
      {"plain line", std::nullopt, "Branch Preview URL: " + branch,
       fromSummary(branch, Scope::branchPreview)},
      {"label case, CRLF", std::nullopt, "Status: done\r\nbranch preview URL:  " + branch + "\r\n",
       fromSummary(branch, Scope::branchPreview)},
      {"bold list item", std::nullopt, "* **Branch Preview URL:** " + branch,
       fromSummary(branch, Scope::branchPreview)},
      {"markdown row", std::nullopt, "| **Branch Preview URL** | " + branch + " |\n",
       fromSummary(branch, Scope::branchPreview)},
      {"html row", std::nullopt,
       "<table><tr><td><strong>Branch Preview URL:</strong></td>\n<td><a href='" + branch + "'>" +
           branch + "</a></td></tr></table>",
       fromSummary(branch, Scope::branchPreview)},
      {"alias on the pages domain", std::nullopt, "Preview Alias URL: " + branch, std::nullopt},
      {"alias on the workers domain", std::nullopt, "- Preview Alias URL: " + alias,
       fromSummary(alias, Scope::previewAlias)},
      {"both labels", branch, "Branch Preview URL: " + branch + "\nPreview Alias URL: " + alias,
       std::nullopt},
      {"label naming two links", std::nullopt, "Branch Preview URL: " + branch + " " + other,
       std::nullopt},
      {"trailing parenthesis and comma", std::nullopt, "Deployed (" + branch + "), done",
       fromSummary(branch)},
      {"two links, no label", std::nullopt, "See " + branch + " and " + other, std::nullopt},
      {"two links, one labelled", std::nullopt,
       "See " + branch + " and " + other + "\nPreview URL: " + other, fromSummary(other)},
      {"non-preview host only", std::nullopt, "Preview URL: https://example.com/x", std::nullopt},
      {"raw link on a preview host", other + "/", std::nullopt,
       CheckDestination{other + "/", CheckLinkRole::external, Provenance::providerURL,
                        std::nullopt}},
      {"raw link loses to a scoped label", other, "Branch Preview URL: " + branch,
       fromSummary(branch, Scope::branchPreview)},
      {"raw link wins over an unscoped one", other, "Preview URL: " + branch,
       CheckDestination{other, CheckLinkRole::external, Provenance::providerURL, std::nullopt}},
      {"oversized summary", std::nullopt, "Branch Preview URL: " + branch + "\n" + huge,
       std::nullopt},
      {"oversized summary, raw link", other, "Branch Preview URL: " + branch + "\n" + huge,
       CheckDestination{other, CheckLinkRole::external, Provenance::providerURL, std::nullopt}},
      {"alias label in lower case", std::nullopt, "preview alias url: " + alias,
       fromSummary(alias, Scope::previewAlias)},
      {"label in upper case beside non-ASCII text", std::nullopt,
       "\u2705 Deployed\nBRANCH PREVIEW URL: " + branch, fromSummary(branch, Scope::branchPreview)},
      {"html row in upper case", std::nullopt,
       "<TABLE><TR><TD>BRANCH PREVIEW URL</TD><TD>" + branch + "</TD></TR></TABLE>",
       fromSummary(branch, Scope::branchPreview)},
      {"label split across lines", std::nullopt, "Branch Preview\nURL: " + branch,
       fromSummary(branch)},
      {"invalid UTF-8 around the line", std::nullopt,
       "\xff\xfe\nBranch Preview URL: " + branch + "\n\xc3",
       fromSummary(branch, Scope::branchPreview)},
      {"no-break space ends the link", std::nullopt,
       "Deployed to https://abc.proj.pages.dev\u00a0(ready)",
       fromSummary("https://abc.proj.pages.dev")},
      {"line separator before the label", std::nullopt,
       "Deployed\u2028Branch Preview URL: " + branch + "\u2029done",
       fromSummary(branch, Scope::branchPreview)},
      {"next line before a table row", std::nullopt,
       "Deployed\u0085| Preview Alias URL | " + alias + " |",
       fromSummary(alias, Scope::previewAlias)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deployments::cloudflarePreview(c.rawLink, c.summary), c.expected) << c.label;
  }
}

// A pattern engine that gives up reads nothing from the summary; the check's
// own link still counts.
TEST(DeploymentInterpreterTest, EngineErrorLeavesTheRawLink) {
  const std::string raw = "https://abc123.site.pages.dev/";
  const std::string summary = "Branch Preview URL: https://feature-x.site.pages.dev";
  deployments::ScopedMatchLimit exhausted(1);
  EXPECT_EQ(deployments::cloudflarePreview(raw, summary),
            (CheckDestination{raw, CheckLinkRole::external, CheckLinkProvenance::providerURL,
                              std::nullopt}));
  EXPECT_EQ(deployments::cloudflarePreview(std::nullopt, summary), std::nullopt);
}

TEST(DeploymentInterpreterTest, CloudflareCheckTest) {
  struct Case {
    std::optional<std::string> slug;
    std::optional<std::string> link;
    bool cloudflare;
  } cases[] = {
      {"cloudflare-workers-and-pages", std::nullopt, true},
      {"CLOUDFLARE-PAGES", std::nullopt, true},
      {"vercel", std::nullopt, false},
      {std::nullopt, "https://dash.cloudflare.com/x", true},
      {std::nullopt, "https://a.site.pages.dev/", true},
      {std::nullopt, "https://a.workers.dev/", true},
      {std::nullopt, "https://pages.dev/", false},
      {std::nullopt, "https://a.notpages.dev/", false},
      {std::nullopt, "http://a.site.pages.dev/", false},
      {"Cloudflare-Wor\u212Aers", std::nullopt, true},
      {"cloudflare-workers-and-pages-x", std::nullopt, false},
      {"cloudflare-", std::nullopt, false},
      {"", std::nullopt, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deployments::isCloudflareCheck(c.slug, c.link), c.cloudflare)
        << c.slug.value_or("") << " " << c.link.value_or("");
  }
}

TEST(DeploymentInterpreterTest, CheckLinkDeploymentFromAProviderLink) {
  // A Cloudflare preview found on a check whose name and app say nothing.
  auto context = run("Site", "", "https://feature-x.site.pages.dev/");
  auto items = recognised({context});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].source, DeploymentSource::checkLink);
  EXPECT_EQ(items[0].sourceID, "CR_kwDOA1");
  EXPECT_EQ(items[0].provider, "Cloudflare");
  EXPECT_FALSE(items[0].recognitionEvidence);
  EXPECT_FALSE(items[0].checkName);
  EXPECT_FALSE(items[0].reportedState);
  EXPECT_FALSE(items[0].reportedConclusion);
  ASSERT_EQ(items[0].destinations.size(), 1u);
  EXPECT_EQ(items[0].destinations[0].provenance, CheckLinkProvenance::providerURL);

  PullCheck plain{
      "Site",
      BuildStatus::success,
      "https://ci.example.com/1",
      "S1",
      std::vector<CheckDestination>{{"https://ci.example.com/1", CheckLinkRole::external,
                                     CheckLinkProvenance::statusTarget, std::nullopt}},
      std::nullopt};
  EXPECT_FALSE(deployments::checkLinkDeployment(plain, kHead, std::nullopt));
}

}  // namespace
}  // namespace zarvopr
