#include <gtest/gtest.h>

#include "wire/BrokerIssue.h"

namespace zarvopr {
namespace {

TEST(BrokerIssue, WireNamesRoundTrip) {
  for (int i = 0; i < kBrokerIssueCount; ++i) {
    auto issue = static_cast<BrokerIssue>(i);
    EXPECT_EQ(brokerIssueFromWire(wireName(issue)), issue);
  }
  EXPECT_EQ(wireName(BrokerIssue::githubOrganizationRestricted), "githubOrganizationRestricted");
  EXPECT_FALSE(brokerIssueFromWire("Busy"));
}

}  // namespace
}  // namespace zarvopr
