#include "wire/FailureRecords.h"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <limits>

namespace zarvopr {
namespace {

// The JSON behind `prefix`, or nothing when `wire` is a bare issue name.
std::optional<boost::json::value> recordBehind(std::string_view prefix, const std::string& wire) {
  if (wire.rfind(prefix, 0) != 0) return std::nullopt;
  return boost::json::parse(std::string_view(wire).substr(prefix.size()));
}

ConnectionFailure connectionFailure(std::string account, std::string repository) {
  return {BrokerIssue::githubNotFound, std::move(account), std::move(repository),
          ConnectionFailure::Check::pullRequests};
}

TEST(ConnectionFailure, PresentableRecordIsPrefixedJson) {
  auto wire = wireString(connectionFailure("octo-cat", "octo/widgets"));
  auto record = recordBehind(kConnectionFailurePrefix, wire);
  ASSERT_TRUE(record) << wire;
  EXPECT_EQ(*record, boost::json::parse(R"({"issue":"githubNotFound","account":"octo-cat",
      "repository":"octo/widgets","check":"pullRequests"})"));
}

TEST(ConnectionFailure, FallsBackToIssueName) {
  struct Case {
    std::string account;
    std::string repository;
    bool prefixed;
  };
  const Case cases[] = {
      {std::string(100, 'a'), "octo/widgets", true},
      {std::string(101, 'a'), "octo/widgets", false},
      {"", "octo/widgets", false},
      {"octo_cat", "octo/widgets", false},
      {"octo cat", "octo/widgets", false},
      {"Octo-Cat", "octo/widgets", true},
      {"octo", "Octo/widgets", false},
      {"octo", " octo/widgets", false},
      {"octo", "octo/widgets/x", false},
      {"octo", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account + " " + c.repository);
    auto wire = wireString(connectionFailure(c.account, c.repository));
    EXPECT_EQ(recordBehind(kConnectionFailurePrefix, wire).has_value(), c.prefixed);
    if (!c.prefixed) {
      EXPECT_EQ(wire, "githubNotFound");
    }
  }
}

TEST(ThrottleFailure, FiniteDateOrThrottled) {
  auto wire = wireString(ThrottleFailure{Date::fromReferenceSeconds(1.5)});
  auto record = recordBehind(kThrottleFailurePrefix, wire);
  ASSERT_TRUE(record) << wire;
  EXPECT_EQ(record->at("resumesAt").as_double(), 1.5);
  for (double bad :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(wireString(ThrottleFailure{Date::fromReferenceSeconds(bad)}), "throttled");
  }
}

CLIConnectionFailure cliFailure(std::optional<std::string> executable, std::string home,
                                std::string config) {
  return {BrokerIssue::cliNotAuthenticated,
          {std::move(executable), std::move(home), std::move(config), true}};
}

TEST(CLIConnectionFailure, PresentableRecordIsPrefixedJson) {
  auto wire = wireString(cliFailure("/usr/bin/gh", "/home/u", "/home/u/.config/gh"));
  auto record = recordBehind(kCLIConnectionFailurePrefix, wire);
  ASSERT_TRUE(record) << wire;
  EXPECT_EQ(*record, boost::json::parse(R"({"issue":"cliNotAuthenticated","environment":{
      "executablePath":"/usr/bin/gh","homeDirectory":"/home/u",
      "configDirectory":"/home/u/.config/gh","configurationPresent":true}})"));

  auto withoutExecutable =
      recordBehind(kCLIConnectionFailurePrefix, wireString(cliFailure(std::nullopt, "/h", "/c")));
  ASSERT_TRUE(withoutExecutable);
  EXPECT_FALSE(withoutExecutable->at("environment").as_object().contains("executablePath"));
}

TEST(CLIConnectionFailure, UnpresentablePathsFallBack) {
  const std::string longPath = "/" + std::string(2047, 'p');
  struct Case {
    std::optional<std::string> executable;
    std::string home;
    std::string config;
    bool prefixed;
  };
  const Case cases[] = {
      {std::nullopt, longPath, "/c", true},
      {std::nullopt, longPath + "p", "/c", false},
      {std::nullopt, "/h", "relative/gh", false},
      {std::nullopt, "", "/c", false},
      {"gh", "/h", "/c", false},
      {"/bin/gh", "/h\tx", "/c", false},
      {"/bin/gh", "/h", "/c\u200E", false},
      {"/bin/\u202Egh", "/h", "/c", false},
      {"/bin/gh", "/h\xFF", "/c", false},
      {"/bin/g\xF6h", "/h", "/c", false},
      {"/bin/gh", "/h\u00E9\u4E2D", "/c", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.home + " " + c.config);
    auto wire = wireString(cliFailure(c.executable, c.home, c.config));
    EXPECT_EQ(recordBehind(kCLIConnectionFailurePrefix, wire).has_value(), c.prefixed);
    if (!c.prefixed) {
      EXPECT_EQ(wire, "cliNotAuthenticated");
    }
  }
}

TEST(CLIConnectionFailure, HostAndReleaseTravelWhenPresentable) {
  struct Case {
    std::optional<std::string> host;
    std::optional<std::string> version;
    std::optional<std::string> oldest;
    bool prefixed;
  };
  const Case cases[] = {
      {"ghe.example", "2.16.1", "2.17.0", true},
      {"github.com", "DEV", std::nullopt, true},
      {"github.com", "", std::nullopt, false},
      {"github.com", "2.23.0 (Debian)", std::nullopt, false},
      {"ghe.example\n", std::nullopt, std::nullopt, false},
      {std::string(254, 'h'), std::nullopt, std::nullopt, false},
      {std::nullopt, "Ã©", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto failure = cliFailure("/usr/bin/gh", "/home/u", "/home/u/.config/gh");
    failure.environment.githubHost = c.host;
    failure.environment.version = c.version;
    failure.environment.oldestWorkingVersion = c.oldest;
    auto record = recordBehind(kCLIConnectionFailurePrefix, wireString(failure));
    ASSERT_EQ(record.has_value(), c.prefixed) << c.host.value_or("") << c.version.value_or("");
    if (!record) continue;
    const auto& environment = record->at("environment").as_object();
    EXPECT_EQ(environment.at("githubHost").as_string(), *c.host);
    EXPECT_EQ(environment.at("version").as_string(), *c.version);
    EXPECT_EQ(environment.contains("oldestWorkingVersion"), c.oldest.has_value());
  }
}

// Backslashes double when escaped, so paths within their byte limit can push
// the record's JSON to any size around the limit.
CLIConnectionFailure failureWithJsonSize(size_t target) {
  auto failure = cliFailure("/bin/gh", "/", "/");
  const size_t base = boost::json::serialize(toJson(failure)).size();
  size_t missing = target - base;
  failure.environment.homeDirectory += std::string(std::min<size_t>(missing / 2, 2047), '\\');
  missing -= 2 * (failure.environment.homeDirectory.size() - 1);
  failure.environment.configDirectory += std::string(std::min<size_t>(missing / 2, 2047), '\\');
  missing -= 2 * (failure.environment.configDirectory.size() - 1);
  *failure.environment.executablePath += std::string(missing, 'x');
  return failure;
}

TEST(CLIConnectionFailure, JsonSizeBoundary) {
  for (size_t size : {7998u, 7999u, 8000u, 8001u}) {
    auto failure = failureWithJsonSize(size);
    ASSERT_EQ(boost::json::serialize(toJson(failure)).size(), size);
    auto wire = wireString(failure);
    if (size <= 7999) {
      EXPECT_EQ(wire.size(), kCLIConnectionFailurePrefix.size() + size);
      EXPECT_TRUE(recordBehind(kCLIConnectionFailurePrefix, wire));
    } else {
      EXPECT_EQ(wire, "cliNotAuthenticated") << size;
    }
  }
}

TEST(FailureRecords, BareIssueNamesAreVerbatim) {
  EXPECT_EQ(wireString(BrokerIssue::githubOrganizationRestricted), "githubOrganizationRestricted");
  EXPECT_EQ(wireString(BrokerIssue::transportUnavailable), "transportUnavailable");
  EXPECT_EQ(wireName(ConnectionFailure::Check::repositoryMetadata), "repositoryMetadata");
}

}  // namespace
}  // namespace zarvopr
