#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "service/BundleInformation.h"
#include "service/ClientAdmission.h"
#include "service/ProcessStartTime.h"
#include "service/ServiceOptions.h"
#include "service/SigningRequirement.h"
#include "wire/Failure.h"

namespace zarvopr {
namespace {

bool refusedAtStartUp(const std::string& identifier, const std::string& team) {
  try {
    signingRequirement(identifier, team);
    return false;
  } catch (const BrokerFailure& failure) {
    return failure.issue() == BrokerIssue::signingRequired;
  }
}

TEST(SigningRequirementTest, IdentifierAndTeamRules) {
  struct Case {
    std::string identifier;
    std::string team;
    bool refused;
  };
  const Case cases[] = {
      {"org.zarvopr.Client", "ZARVOPR000", false}, {std::string(219, 'a'), "ZARVOPR000", false},
      {std::string(220, 'a'), "ZARVOPR000", true}, {"", "ZARVOPR000", true},
      {"org.zarvopr_client", "ZARVOPR000", true},  {"org.zarvopr.Client\"x", "ZARVOPR000", true},
      {"org.zarvopr.Client", "ZARVOPR00", true},   {"org.zarvopr.Client", "ZARVOPR0000", true},
      {"org.zarvopr.Client", "zarvopr000", true},  {"org.zarvopr.Client", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier + " / " + c.team);
    EXPECT_EQ(refusedAtStartUp(c.identifier, c.team), c.refused);
  }
}

TEST(SigningRequirementTest, TextHoldsBothValuesVerbatim) {
  EXPECT_EQ(signingRequirement("org.zarvopr.Client", "ZARVOPR000"),
            "identifier \"org.zarvopr.Client\" and anchor apple generic and certificate "
            "leaf[subject.OU] = \"ZARVOPR000\"");
}

TEST(BundleInformationTest, ReadsTheBundleFile) {
  auto info = BundleInformation::parse(R"({"GHZarvoApplicationIdentifier": "org.zarvopr.Client",
    "GHZarvoTeamIdentifier": "ZARVOPR000", "Other": 1,
    "GHZarvoTrustedClients": [{"executable": "/usr/bin/zarvopr",
      "identifier": "org.zarvopr.Client", "team": "ZARVOPR000"}]})");
  EXPECT_EQ(info.applicationIdentifier, "org.zarvopr.Client");
  EXPECT_EQ(info.teamIdentifier, "ZARVOPR000");
  ASSERT_EQ(info.trustedClients.size(), 1u);
  EXPECT_EQ(info.trustedClients[0].executable, "/usr/bin/zarvopr");

  // A missing or non-string identifier counts as empty, and start-up then fails.
  auto odd = BundleInformation::parse(R"({"GHZarvoApplicationIdentifier": 7})");
  EXPECT_EQ(odd.applicationIdentifier, "");
  EXPECT_THROW(ClientAdmission(odd, 0), BrokerFailure);
}

TEST(BundleInformationTest, RefusesMalformedFiles) {
  const char* cases[] = {
      "",
      "[]",
      "{\"GHZarvoTrustedClients\": {}}",
      "{\"GHZarvoTrustedClients\": [\"/usr/bin/zarvopr\"]}",
      "{\"GHZarvoTrustedClients\": [{\"executable\": \"zarvopr\"}]}",
      "{\"GHZarvoApplicationIdentifier\": \"org.zarvopr.Client\"",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_THROW(BundleInformation::parse(text), BrokerFailure);
  }
  EXPECT_THROW(BundleInformation::load("/nonexistent/Info.json"), BrokerFailure);
}

TEST(ProcessStartTimeTest, CountsFieldsAfterTheCommandName) {
  std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 4242 20 21\n";
  EXPECT_EQ(startTimeFromStat("77 (zarvopr)" + tail), 4242u);
  // A command name may hold spaces and parentheses of its own.
  EXPECT_EQ(startTimeFromStat("77 (a) b (c d)" + tail), 4242u);
  EXPECT_EQ(startTimeFromStat("77 zarvopr S 1 2"), std::nullopt);
  EXPECT_EQ(startTimeFromStat("77 (zarvopr) S 1 2 3"), std::nullopt);
  EXPECT_EQ(startTimeFromStat("77 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 -1 20"),
            std::nullopt);
  EXPECT_TRUE(processStartTime(::getpid()).has_value());
}

TEST(ServiceOptionsTest, ParsesTheTwoOptions) {
  auto options = ServiceOptions::parse({"--github-host", "github.localhost", "--info", "/x.json"},
                                       "/default.json");
  EXPECT_EQ(options.info, "/x.json");
  EXPECT_EQ(options.githubHost, "github.localhost");
  EXPECT_EQ(ServiceOptions::parse({}, "/default.json").info, "/default.json");
  EXPECT_EQ(ServiceOptions::parse({}, "/default.json").githubHost, "github.com");

  EXPECT_EQ(ServiceOptions::parse({"--github-host", "GHE.Example.ORG"}, "/d").githubHost,
            "ghe.example.org");

  const std::vector<std::vector<std::string>> refused = {{"--info"},
                                                         {"--verbose"},
                                                         {"--github-host", "-x"},
                                                         {"--github-host", "a b"},
                                                         {"--info", "a", "--info", "b"},
                                                         {"--info", ""}};
  for (const auto& arguments : refused) {
    EXPECT_THROW(ServiceOptions::parse(arguments, "/default.json"), std::invalid_argument);
  }
}

TEST(ServiceOptionsTest, HostFromTheEnvironmentUnlessGivenOnTheCommandLine) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> environment;
    std::string expected;  // the host, or "refused"
  };
  const Case cases[] = {
      {{}, std::nullopt, "github.com"},
      {{}, "Octo.GHE.com", "octo.ghe.com"},
      {{}, "", "github.com"},
      {{"--github-host", "ghe.example"}, "other.example", "ghe.example"},
      // The flag wins and the variable is not even read.
      {{"--github-host", "ghe.example"}, "a b", "ghe.example"},
      {{}, "a b", "refused"},
      {{}, "-x", "refused"},
  };
  for (const auto& c : cases) {
    std::string outcome;
    try {
      outcome = ServiceOptions::parse(c.arguments, "/d", c.environment).githubHost;
    } catch (const std::invalid_argument& error) {
      outcome = "refused";
      EXPECT_NE(std::string(error.what()).find("ZARVOPR_GITHUB_HOST"), std::string::npos);
    }
    EXPECT_EQ(outcome, c.expected) << c.environment.value_or("(unset)");
  }
}

}  // namespace
}  // namespace zarvopr
