#include "gateway/CheckInterpretation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <random>
#include <string>

#include "gateway/SafeLink.h"
#include "wire/Failure.h"

namespace zarvopr {
namespace {

namespace json = boost::json;

constexpr std::string_view kHead = "0123456789abcdef0123456789abcdef01234567";
constexpr std::string_view kOtherCommit = "fedcba9876543210fedcba9876543210fedcba98";

// A pull metadata selection whose head commit reports `contexts`.
GitHubPullMetadata withContexts(json::array contexts, std::string_view oid = kHead) {
  json::object rollup{
      {"state", "PENDING"},
      {"contexts", {{"pageInfo", {{"hasNextPage", false}}}, {"nodes", std::move(contexts)}}}};
  json::object commit{{"oid", oid}, {"statusCheckRollup", std::move(rollup)}};
  json::object metadata{{"commits", {{"nodes", json::array{{{"commit", std::move(commit)}}}}}}};
  return decodePullMetadata(metadata);
}

json::value checkRun(std::string_view id, std::string_view name, std::string_view status,
                     std::string_view conclusion = "") {
  json::object run{{"id", id},
                   {"name", name},
                   {"status", status},
                   {"detailsUrl", "https://github.com/o/r/actions/runs/1"},
                   {"checkSuite", {{"app", {{"slug", "github-actions"}}}}}};
  if (!conclusion.empty()) run["conclusion"] = conclusion;
  return run;
}

json::value statusContext(std::string_view id, std::string_view context, std::string_view state) {
  return json::object{{"id", id},
                      {"context", context},
                      {"state", state},
                      {"targetUrl", "https://ci.example.com/build/7"}};
}

TEST(SafeLinkTest, AcceptsOnlyPublicHttpsLinks) {
  const std::string longPath = "https://example.com/" + std::string(2048 - 20, 'a');
  struct Case {
    std::string text;
    bool safe;
  } cases[] = {
      {"https://example.com/a?b=c#d", true},
      {"http://example.com/", false},
      {"HTTPS://example.com/", false},
      {"https://user@example.com/", false},
      {"https://user:secret@example.com/", false},
      {"https://example.com:443/x", true},
      {"https://example.com:8443/x", false},
      {"https://example.com:65979/", false},  // 443 after wrapping at 65536
      {"https://example.com:port/", false},
      {"https://192.168.1.20/", false},
      {"https://[::1]/", false},
      {"https://localhost/", false},
      {"https://example.com./", false},
      {"https://ci.internal/", false},
      {"https://hidden.onion/x", false},
      {"https://printer.local", false},
      {"https://internal.example.com/", true},
      {"https://onion.example.org/local", true},
      {"https://exa_mple.com/", false},
      {"https://example.com/a b", false},
      {"https://example.com/\tb", false},
      {"https://example.com/a\u200bb", false},  // zero-width space, category Cf
      {"https://example.com/a\\b", false},
      {"https:example.com", false},
      {"", false},
      {longPath, true},
      {longPath + "a", false},
  };
  ASSERT_EQ(longPath.size(), 2048u);
  for (const auto& c : cases) {
    EXPECT_EQ(safeLink(c.text).has_value(), c.safe) << c.text;
  }
}

// What a browser's URL parser makes of the host and the path decides: a host
// it reads as an address is refused, a dotted name is kept, and non-ASCII
// path characters are sent percent-encoded.
TEST(SafeLinkTest, ReadsHostsAndPathsAsABrowserDoes) {
  std::string manyAccents = "https://example.com/";
  while (manyAccents.size() + 2 <= 2048) manyAccents += "\u00e4";
  struct Case {
    std::string text;
    std::optional<std::string> url;
    std::string host;
  } cases[] = {
      {"https://0x7f.0.0.1/", std::nullopt, ""},
      {"https://0x7f.1/", std::nullopt, ""},
      {"https://0xa.0xb.0xc.0xd/", std::nullopt, ""},
      {"https://0XA.0XB.0XC.0XD/", std::nullopt, ""},
      {"https://example.0x/", std::nullopt, ""},
      {"https://example.017/", std::nullopt, ""},
      {"https://example.09/", std::nullopt, ""},
      {"https://example.0xg/", "https://example.0xg/", "example.0xg"},
      {"https://0x7f.example.com/", "https://0x7f.example.com/", "0x7f.example.com"},
      {"https://1.2.3.4.example.com/", "https://1.2.3.4.example.com/", "1.2.3.4.example.com"},
      {"https://10.0.0.1.nip.io/x?y#z", "https://10.0.0.1.nip.io/x?y#z", "10.0.0.1.nip.io"},
      {"https://10.0.0.1.NIP.io:443", "https://10.0.0.1.NIP.io:443", "10.0.0.1.nip.io"},
      {"https://1.2.3.4a/", "https://1.2.3.4a/", "1.2.3.4a"},
      {"https://1.2.3.4.5/", std::nullopt, ""},
      {"https://1.2.3.4.example.com:8443/", std::nullopt, ""},
      {"https://1.2.3.4:443.example.com/", std::nullopt, ""},
      {"https://u@1.2.3.4.example.com/", std::nullopt, ""},
      {"https://1.2.3.4%2e.example.com/", std::nullopt, ""},
      {"https://example.com/p\u00e4th", "https://example.com/p%C3%A4th", "example.com"},
      {"https://example.com?q=\u00fc#\U0001F600", "https://example.com?q=%C3%BC#%F0%9F%98%80",
       "example.com"},
      {"https://ex\u00e4mple.com/", std::nullopt, ""},
      {"https://example.com/a\u00a0b", std::nullopt, ""},
      {"https://example.com/a\u2028b", std::nullopt, ""},
      {"https://example.com/a\u3000b", std::nullopt, ""},
      {"https://example.com/a\u200bb", std::nullopt, ""},
      {"https://example.com/a\xff", std::nullopt, ""},
      {manyAccents, std::nullopt, ""},
  };
  ASSERT_LE(manyAccents.size(), 2048u);
  for (const auto& c : cases) {
    auto link = safeLink(c.text);
    EXPECT_EQ(link ? std::optional(link->url) : std::nullopt, c.url) << c.text;
    if (link && c.url) {
      EXPECT_EQ(link->host, c.host) << c.text;
    }
  }
}

TEST(SafeLinkTest, KeepsTheTextAndLowerCasesTheHost) {
  auto link = safeLink("https://Preview.Example.COM/Path?Q=1");
  ASSERT_TRUE(link);
  EXPECT_EQ(link->url, "https://Preview.Example.COM/Path?Q=1");
  EXPECT_EQ(link->host, "preview.example.com");
}

// Plain links skip the URL parser; every text must get the parser's answer.
TEST(SafeLinkTest, PlainLinkShortcutAgreesWithTheParser) {
  std::vector<std::string> texts = {
      "https://github.com/o/r/actions/runs/1?check_suite_focus=true#step:3:1",
      "https://EXAMPLE.com",
      "https://example.com?",
      "https://example.com#",
      "https://a.b#x#y",
      "https://example.com/a?b?c#d?e/f",
      "https://example.com/!$&'()*+,;=:@~_-.",
      "https://example.com//",
      "https://example.com:443",
      "https://example.com:/x",
      "https://user@example.com",
      "https://example.com/@user",
      "https:///x",
      "https://",
      "https://-a-.com/",
      "https://a..b/",
      "https://1.2.3.4/",
      "https://1.2.3.4a/",
      "https://example.com/%41",
      "https://example.com/%zz",
      "https://example.com/a|b",
      "https://example.com/\u00e9",
      "https://ex\u00e4mple.com/",
      "https://example.com/a\u200bb",
      "https://exa\u202emple.com/",
      "https://example.com/a\x7f",
      "https://example.com\\x",
      "https://example.com/[x]",
      "https://[::1]:443/",
      "https://example.com/a\"b",
      "https://example.com/a`b",
      "https://example.com/a{b}",
      "https://example.com/a^b",
      "https://example.com/a<b>",
      "https://example.com./",
      "https://xn--bcher-kva.example/",
      "https://Example.Local/",
      std::string("https://a.b/").append(2036, 'x'),
      std::string("https://a.b/").append(2037, 'x')};
  // Random texts near the plain form: a host, then path bytes with the odd
  // delimiter, percent sign, space or non-ASCII byte in between.
  const std::string hostBytes = "aZ0919..-_:@%";
  const std::string tailBytes = "aZ09/?#:@!$&'()*+,;=-._~%[]|\\\"<> \x7f\xc3\xa9";
  std::mt19937 random(20261218);
  auto pick = [&](const std::string& from) { return from[random() % from.size()]; };
  for (int i = 0; i < 20000; ++i) {
    std::string text = "https://";
    for (size_t n = random() % 8; n > 0; --n) text += pick(hostBytes);
    for (size_t n = random() % 12; n > 0; --n) text += pick(tailBytes);
    texts.push_back(std::move(text));
  }
  size_t failures = 0;
  for (const auto& text : texts) {
    auto fast = safeLink(text);
    auto parsed = safeLinkThroughParser(text);
    bool same = fast.has_value() == parsed.has_value() &&
                (!fast || (fast->url == parsed->url && fast->host == parsed->host));
    if (!same && ++failures <= 5) ADD_FAILURE() << "answers differ for " << text;
  }
  EXPECT_EQ(failures, 0u);
}

TEST(CheckInterpretationTest, StateOfEveryReportedStatus) {
  struct Case {
    json::value context;
    BuildStatus expected;
  } cases[] = {
      {checkRun("R1", "a", "QUEUED"), BuildStatus::pending},
      {checkRun("R1", "a", "IN_PROGRESS"), BuildStatus::pending},
      {checkRun("R1", "a", "WAITING"), BuildStatus::pending},
      {checkRun("R1", "a", "PENDING"), BuildStatus::pending},
      {checkRun("R1", "a", "REQUESTED"), BuildStatus::pending},
      {checkRun("R1", "a", "COMPLETED", "SUCCESS"), BuildStatus::success},
      {checkRun("R1", "a", "COMPLETED", "FAILURE"), BuildStatus::failure},
      {checkRun("R1", "a", "COMPLETED", "TIMED_OUT"), BuildStatus::failure},
      {checkRun("R1", "a", "COMPLETED", "CANCELLED"), BuildStatus::failure},
      {checkRun("R1", "a", "COMPLETED", "ACTION_REQUIRED"), BuildStatus::failure},
      {checkRun("R1", "a", "COMPLETED", "STARTUP_FAILURE"), BuildStatus::failure},
      {checkRun("R1", "a", "COMPLETED", "STALE"), BuildStatus::failure},
      {checkRun("R1", "a", "COMPLETED", "ERROR"), BuildStatus::failure},
      {checkRun("R1", "a", "COMPLETED", "NEUTRAL"), BuildStatus::unknown},
      {checkRun("R1", "a", "COMPLETED", "SKIPPED"), BuildStatus::unknown},
      {checkRun("R1", "a", "COMPLETED"), BuildStatus::unknown},
      {checkRun("R1", "a", "SOMETHING_NEW", "SUCCESS"), BuildStatus::unknown},
      {json::object{{"id", "R1"}, {"name", "a"}}, BuildStatus::unknown},
      {statusContext("S1", "a", "SUCCESS"), BuildStatus::success},
      {statusContext("S1", "a", "FAILURE"), BuildStatus::failure},
      {statusContext("S1", "a", "ERROR"), BuildStatus::failure},
      {statusContext("S1", "a", "PENDING"), BuildStatus::pending},
      {statusContext("S1", "a", "EXPECTED"), BuildStatus::pending},
      {statusContext("S1", "a", "success"), BuildStatus::unknown},
      {json::object{{"id", "S1"}, {"context", "a"}}, BuildStatus::unknown},
  };
  for (const auto& c : cases) {
    auto result = interpretChecks(withContexts({c.context}), kHead);
    ASSERT_EQ(result.checks.size(), 1u) << c.context;
    EXPECT_EQ(result.checks[0].status, c.expected) << c.context;
  }
}

TEST(CheckInterpretationTest, LinksCarryTheirRoleAndProvenance) {
  auto result =
      interpretChecks(withContexts({checkRun("R1", "build", "COMPLETED", "SUCCESS"),
                                    statusContext("S1", "ci/legacy", "SUCCESS"),
                                    json::object{{"id", "S2"},
                                                 {"context", "ci/local"},
                                                 {"state", "SUCCESS"},
                                                 {"targetUrl", "http://ci.example.com/7"}}}),
                      kHead);
  ASSERT_EQ(result.checks.size(), 3u);
  const auto& run = result.checks[0];
  EXPECT_EQ(run.url, "https://github.com/o/r/actions/runs/1");
  EXPECT_EQ(run.contextID, "R1");
  ASSERT_TRUE(run.links);
  EXPECT_EQ(*run.links, (std::vector<CheckDestination>{
                            {"https://github.com/o/r/actions/runs/1", CheckLinkRole::details,
                             CheckLinkProvenance::checkDetails, std::nullopt}}));
  const auto& status = result.checks[1];
  EXPECT_EQ(
      *status.links,
      (std::vector<CheckDestination>{{"https://ci.example.com/build/7", CheckLinkRole::external,
                                      CheckLinkProvenance::statusTarget, std::nullopt}}));
  const auto& unsafe = result.checks[2];
  EXPECT_FALSE(unsafe.url);
  ASSERT_TRUE(unsafe.links);
  EXPECT_TRUE(unsafe.links->empty());
  EXPECT_TRUE(result.deployments.empty());
}

TEST(CheckInterpretationTest, OneNodeIdClaimedByDifferentContextsIsOneUnknownCheck) {
  auto first = checkRun("R1", "deploy", "COMPLETED", "SUCCESS");
  auto second = checkRun("R1", "deploy", "COMPLETED", "FAILURE");
  auto result = interpretChecks(
      withContexts({checkRun("R0", "zeta", "COMPLETED", "SUCCESS"), first, second}), kHead);
  ASSERT_EQ(result.checks.size(), 2u);
  const auto& ambiguous = result.checks[0];
  EXPECT_EQ(ambiguous.name, "deploy");
  EXPECT_EQ(ambiguous.status, BuildStatus::unknown);
  EXPECT_FALSE(ambiguous.url);
  ASSERT_TRUE(ambiguous.links);
  EXPECT_TRUE(ambiguous.links->empty());
  EXPECT_FALSE(ambiguous.deploymentAssociation);
  // A name that says deploy would otherwise be recognised as a deployment.
  EXPECT_TRUE(result.deployments.empty());

  auto repeated = interpretChecks(withContexts({first, first}), kHead);
  ASSERT_EQ(repeated.checks.size(), 1u);
  EXPECT_EQ(repeated.checks[0].status, BuildStatus::success);
  EXPECT_EQ(repeated.checks[0].contextID, "R1");
}

TEST(CheckInterpretationTest, ContextsWithoutNodeIdAreNumberedByPosition) {
  json::array contexts{
      json::object{{"name", "alpha"}, {"status", "QUEUED"}},
      nullptr,
      json::object{{"context", "beta"}, {"state", "SUCCESS"}, {"id", "not valid!"}},
      json::object{{"name", ""}, {"status", "QUEUED"}},
      json::object{{"status", "QUEUED"}},
      json::object{{"name", "gamma"}, {"status", "QUEUED"}},
  };
  auto selected = selectContexts([&] {
    std::vector<CheckContext> decoded;
    for (const auto& context : contexts) {
      if (!context.is_null()) decoded.push_back(decodeCheckContext(context));
    }
    return decoded;
  }());
  ASSERT_EQ(selected.size(), 3u);
  EXPECT_EQ(selected[0].id, "snapshot:0");
  EXPECT_EQ(selected[1].id, "snapshot:1");
  EXPECT_EQ(selected[2].id, "snapshot:4");

  auto result = interpretChecks(withContexts(contexts), kHead);
  ASSERT_EQ(result.checks.size(), 3u);
  EXPECT_EQ(result.checks[0].contextID, "snapshot:0");
  EXPECT_EQ(result.checks[1].contextID, "snapshot:1");
  EXPECT_EQ(result.checks[2].contextID, "snapshot:4");
}

TEST(CheckInterpretationTest, ChecksAreOrderedByNameThenIdentity) {
  auto result = interpretChecks(
      withContexts({checkRun("RB", "deploy", "QUEUED"), checkRun("RZ", "build", "QUEUED"),
                    checkRun("RA", "build", "QUEUED"), checkRun("RC", "Build", "QUEUED")}),
      kHead);
  std::vector<std::string> order;
  for (const auto& check : result.checks) order.push_back(identity(check));
  EXPECT_EQ(order,
            (std::vector<std::string>{"context:RC", "context:RA", "context:RZ", "context:RB"}));
}

// Equal names fall back to the identity text, compared without being built:
// "context:" + id against name + "|" + url, across the pieces' boundaries.
TEST(CheckInterpretationTest, EqualNamesAreOrderedByTheIdentityText) {
  json::array contexts;
  for (std::string name : {"context:A", "same"}) {
    std::string prefix = name == "same" ? "S" : "";
    // A repeat that differs leaves one check without context id or link.
    contexts.push_back(checkRun(prefix + "RZ", name, "COMPLETED", "SUCCESS"));
    contexts.push_back(checkRun(prefix + "RZ", name, "COMPLETED", "FAILURE"));
    for (std::string id : {"A", "B", "AB", "A_"}) {
      contexts.push_back(checkRun(prefix + id, name, "QUEUED"));
    }
    contexts.push_back(checkRun("not valid!", name, "QUEUED"));
  }
  auto result = interpretChecks(withContexts(contexts), kHead);
  ASSERT_EQ(result.checks.size(), 12u);
  auto expected = result.checks;
  std::stable_sort(expected.begin(), expected.end(), [](const PullCheck& a, const PullCheck& b) {
    return a.name != b.name ? a.name < b.name : identity(a) < identity(b);
  });
  std::vector<std::string> order, wanted;
  for (const auto& check : result.checks) order.push_back(identity(check));
  for (const auto& check : expected) wanted.push_back(identity(check));
  EXPECT_EQ(order, wanted);
  EXPECT_EQ(order[0], "context:A");
  EXPECT_EQ(order[3], "context:A|");  // the ambiguous one: no context id, no link
}

// Ids repeat across a long list: the first claimant keeps each id, in answer
// order, and is ambiguous only when a repeat differs.
TEST(CheckInterpretationTest, RepeatedIdsAcrossManyContexts) {
  std::vector<CheckContext> contexts;
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 20; ++i) {
      CheckContext context;
      context.id = std::string("R").append(std::to_string(i));
      context.name = std::string("check ").append(std::to_string(i));
      context.status = round == 1 && i % 2 == 1 ? "QUEUED" : "COMPLETED";
      contexts.push_back(context);
    }
  }
  contexts.push_back(contexts[3]);
  contexts.back().id = "bad id";
  for (const auto& selected : {selectContexts(contexts), selectContexts(std::vector(contexts))}) {
    ASSERT_EQ(selected.size(), 21u);
    for (int i = 0; i < 20; ++i) {
      EXPECT_EQ(selected[i].id, std::string("R").append(std::to_string(i)));
      EXPECT_EQ(selected[i].node, contexts[i]);
      EXPECT_EQ(selected[i].ambiguous, i % 2 == 1) << i;
    }
    EXPECT_EQ(selected[20].id, "snapshot:40");
    EXPECT_FALSE(selected[20].ambiguous);
  }
}

TEST(CheckInterpretationTest, NamesAreCutToEightyCharacters) {
  std::string name;
  for (int i = 0; i < 100; ++i) name += "\u00e9";  // one character, two bytes
  auto result = interpretChecks(withContexts({checkRun("R1", name, "QUEUED")}), kHead);
  ASSERT_EQ(result.checks.size(), 1u);
  EXPECT_EQ(result.checks[0].name, name.substr(0, 160));
}

TEST(CheckInterpretationTest, DeploymentAssociationNeedsTheHeadCommit) {
  struct Case {
    json::value deployment;
    bool associated;
  } cases[] = {
      {json::object{{"id", "DE_kwDO1"}, {"commitOid", kHead}}, true},
      {json::object{{"id", "DE_kwDO1"}, {"commitOid", kOtherCommit}}, false},
      {json::object{{"id", "bad id"}, {"commitOid", kHead}}, false},
      {json::object{{"id", 17}, {"commitOid", kHead}}, false},
      {json::value("DE_kwDO1"), false},
      {nullptr, false},
  };
  for (const auto& c : cases) {
    auto run = checkRun("R1", "build", "COMPLETED", "SUCCESS");
    run.as_object()["deployment"] = c.deployment;
    auto result = interpretChecks(withContexts({run}), kHead);
    ASSERT_EQ(result.checks.size(), 1u);
    const auto& association = result.checks[0].deploymentAssociation;
    EXPECT_EQ(association.has_value(), c.associated) << c.deployment;
    if (association) {
      EXPECT_EQ(*association, (CheckDeploymentAssociation{"DE_kwDO1", std::string(kHead)}));
    }
  }
}

TEST(CheckInterpretationTest, PreconditionsOnTheHeadCommit) {
  auto elsewhere =
      interpretChecks(withContexts({checkRun("R1", "build", "QUEUED")}, kOtherCommit), kHead);
  EXPECT_TRUE(elsewhere.checks.empty());

  json::array many;
  // Appended: g++ 12 -O3 misreports `"literal" + std::string&&` (-Wrestrict).
  for (int i = 0; i < 51; ++i) {
    many.push_back(checkRun(std::string("R").append(std::to_string(i)), "c", "QUEUED"));
  }
  EXPECT_THROW(interpretChecks(withContexts(many), kHead), BrokerFailure);
  many.pop_back();
  EXPECT_EQ(interpretChecks(withContexts(many), kHead).checks.size(), 50u);

  json::object commit{{"commit", {{"oid", kHead}}}};
  auto twoCommits =
      decodePullMetadata(json::object{{"commits", {{"nodes", json::array{commit, commit}}}}});
  try {
    interpretChecks(twoCommits, kHead);
    FAIL() << "two head commits accepted";
  } catch (const BrokerFailure& failure) {
    EXPECT_EQ(failure.issue(), BrokerIssue::responseInvalid);
  }
  EXPECT_TRUE(interpretChecks(GitHubPullMetadata{}, kHead).checks.empty());
}

TEST(CheckInterpretationTest, CloudflarePreviewJoinsTheLinks) {
  json::object onPreviewHost{{"id", "R1"},
                             {"name", "Cloudflare Pages"},
                             {"status", "COMPLETED"},
                             {"conclusion", "SUCCESS"},
                             {"detailsUrl", "https://feature-x.site.pages.dev/"}};
  auto direct = interpretChecks(withContexts({onPreviewHost}), kHead);
  ASSERT_EQ(direct.checks.size(), 1u);
  EXPECT_EQ(
      *direct.checks[0].links,
      (std::vector<CheckDestination>{{"https://feature-x.site.pages.dev/", CheckLinkRole::external,
                                      CheckLinkProvenance::providerURL, std::nullopt}}));

  json::object withSummary{{"id", "R2"},
                           {"name", "Workers Builds: site"},
                           {"status", "COMPLETED"},
                           {"conclusion", "SUCCESS"},
                           {"detailsUrl", "https://dash.cloudflare.com/acc/pages/view/site/abc"},
                           {"summary", "Branch Preview URL: https://feature-x.site.pages.dev\n"},
                           {"checkSuite", {{"app", {{"slug", "cloudflare-workers-and-pages"}}}}}};
  auto summarised = interpretChecks(withContexts({withSummary}), kHead);
  ASSERT_EQ(summarised.checks.size(), 1u);
  ASSERT_EQ(summarised.checks[0].links->size(), 2u);
  EXPECT_EQ(summarised.checks[0].links->at(1),
            (CheckDestination{"https://feature-x.site.pages.dev", CheckLinkRole::external,
                              CheckLinkProvenance::providerSummary,
                              CheckLinkReportedScope::branchPreview}));
  ASSERT_EQ(summarised.deployments.size(), 1u);
  EXPECT_EQ(summarised.deployments[0].provider, "Cloudflare");
  EXPECT_EQ(summarised.deployments[0].destinations, *summarised.checks[0].links);
}

}  // namespace
}  // namespace zarvopr
